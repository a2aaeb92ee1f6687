#include "remote/host/remote_command.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using Cap = RemoteCapability;
const std::string kCommandOperationId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

std::optional<RemoteFailure> parseFailure(const Expected<RemoteCommand, RemoteError>& parsed) {
  if (parsed) return std::nullopt;
  return parsed.error().failure().value_or(RemoteFailure::indeterminate);
}

TEST(RemoteCommand, ParsingChecksInThePartsOrder) {
  struct Case {
    std::string document;
    Cap cap;
    std::optional<RemoteFailure> failure;
  };
  const std::string lock = R"({"action":"lock","arguments":{},"operationId":")";
  const auto agent = [](const char* arguments) {
    return std::string(R"({"action":"setAgentMode","operationId":"3f2504e0-4f89-41d3-9a0c-0305e82c3301","arguments":)") +
           arguments + "}";
  };
  const Case cases[] = {
      {R"({"action":"status","arguments":{}})", Cap::statusRead, std::nullopt},
      {R"({"action":"status","arguments":{},"operationId":")" + kCommandOperationId + "\"}", Cap::statusRead,
       RemoteFailure::protocolError},
      {R"({"action":"lock","arguments":{}})", Cap::powerLock, RemoteFailure::protocolError},
      {lock + kCommandOperationId + "\"}", Cap::powerLock, std::nullopt},
      {lock + "3F2504E0-4F89-41D3-9A0C-0305E82C3301\"}", Cap::powerLock, RemoteFailure::protocolError},
      {lock + kCommandOperationId + "\"}", Cap::displayRead, RemoteFailure::forbidden},
      {R"({"action":"status","arguments":{}})", Cap::displayRead, RemoteFailure::forbidden},
      {R"({"action":"reboot","arguments":{}})", Cap::statusRead, RemoteFailure::unsupported},
      {R"({"action":"reboot","arguments":[]})", Cap::powerLock, RemoteFailure::protocolError},
      {agent(R"({"enabled":false})"), Cap::agentMode, std::nullopt},
      {agent(R"({"enabled":false,"leaseSeconds":60})"), Cap::agentMode, RemoteFailure::protocolError},
      {agent(R"({"enabled":true})"), Cap::agentMode, RemoteFailure::protocolError},
      {agent(R"({"enabled":true,"leaseSeconds":60})"), Cap::agentMode, std::nullopt},
      {agent(R"({"enabled":1})"), Cap::agentMode, RemoteFailure::protocolError},
      {R"({"action":"scroll","arguments":{"deltaX":1},"operationId":")" + kCommandOperationId + "\"}", Cap::inputControl,
       RemoteFailure::protocolError},
      {R"({"action":"scroll","arguments":[],"operationId":")" + kCommandOperationId + "\"}", Cap::inputControl,
       RemoteFailure::protocolError},
      {R"({"action":1,"arguments":{}})", Cap::statusRead, RemoteFailure::protocolError},
      {R"({"arguments":{}})", Cap::statusRead, RemoteFailure::protocolError},
      {R"({"action":"status"})", Cap::statusRead, RemoteFailure::protocolError},
      // Values are not judged here.
      {R"({"action":"displayModes","arguments":{"displayUUID":null,"offset":"x","limit":[]}})", Cap::displayRead,
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseFailure(RemoteCommand::parse(c.document, c.cap)), c.failure) << c.document;
  }

  const auto status = RemoteCommand::parse(R"({"action":"status","arguments":{}})", Cap::statusRead).value();
  EXPECT_FALSE(status.mutation);
  EXPECT_FALSE(status.operationId);
  const auto locked = RemoteCommand::parse(lock + kCommandOperationId + "\"}", Cap::powerLock).value();
  EXPECT_TRUE(locked.mutation);
  EXPECT_EQ(locked.operationId, kCommandOperationId);
}

TEST(RemoteCommand, DocumentSizeLimit) {
  const auto sized = [](size_t size) {
    std::string text = R"({"action":"status","arguments":{}})";
    text.insert(text.size() - 1, size - text.size(), ' ');
    return text;
  };
  EXPECT_TRUE(RemoteCommand::parse(sized(61'440), Cap::statusRead));
  EXPECT_EQ(parseFailure(RemoteCommand::parse(sized(61'441), Cap::statusRead)), RemoteFailure::limited);
}

TEST(RemoteCommand, SchemaHasTheThirtyOneActions) {
  struct Row {
    std::string_view action;
    Cap cap;
    std::set<std::string_view> keys;
    bool mutation;
  };
  const Row rows[] = {
      {"displayModes", Cap::displayRead, {"displayUUID", "offset", "limit"}, false},
      {"status", Cap::statusRead, {}, false},
      {"capabilities", Cap::controlRead, {}, false},
      {"displays", Cap::displayRead, {}, false},
      {"power", Cap::powerRead, {}, false},
      {"movePointer", Cap::inputControl, {"displayUUID", "x", "y"}, true},
      {"click", Cap::inputControl, {"displayUUID", "x", "y", "button", "count"}, true},
      {"scroll", Cap::inputControl, {"deltaX", "deltaY"}, true},
      {"key", Cap::inputControl, {"keyCode", "modifiers"}, true},
      {"text", Cap::inputControl, {"text"}, true},
      {"setAgentMode", Cap::agentMode, {"enabled", "leaseSeconds"}, true},
      {"lock", Cap::powerLock, {}, true},
      {"dismissNotifications", Cap::notificationDismiss, {}, true},
      {"monitorControls", Cap::displayRead, {}, false},
      {"setMonitorControl", Cap::displayWrite, {"displayUUID", "field", "expected", "desired"}, true},
      {"displayNames", Cap::settingsRead, {}, false},
      {"setDisplayName", Cap::settingsWrite, {"screenID", "expected", "name"}, true},
      {"layout", Cap::displayRead, {}, false},
      {"setLayout", Cap::displayWrite, {"expected", "positions"}, true},
      {"textSize", Cap::displayRead, {}, false},
      {"setTextSize", Cap::displayWrite, {"expected", "screenID", "index"}, true},
      {"setIndividualSize", Cap::displayWrite, {"expected", "screenID", "enabled"}, true},
      {"shortcuts", Cap::settingsRead, {}, false},
      {"setShortcuts", Cap::settingsWrite, {"expected", "changes"}, true},
      {"rotation", Cap::displayRead, {}, false},
      {"setRotation", Cap::displayWrite, {"change", "expected"}, true},
      {"setPower", Cap::powerWrite, {"change"}, true},
      {"setDisplay", Cap::displayWrite, {"changes", "expected"}, true},
      {"capture", Cap::screenView, {"displayUUID"}, false},
      {"captureChunk", Cap::screenView, {"captureId", "index"}, false},
      {"releaseCapture", Cap::screenView, {"captureId"}, false},
  };
  const auto& schema = RemoteCommand::schema();
  ASSERT_EQ(schema.size(), std::size(rows));
  for (const auto& row : rows) {
    const auto entry = schema.find(row.action);
    ASSERT_NE(entry, schema.end()) << row.action;
    EXPECT_EQ(entry->second.capability, row.cap) << row.action;
    EXPECT_EQ(entry->second.argumentKeys, row.keys) << row.action;
    EXPECT_EQ(entry->second.mutation, row.mutation) << row.action;
    EXPECT_NE(entry->second.capability, Cap::filesRead);
    EXPECT_NE(entry->second.capability, Cap::filesWrite);
  }
  EXPECT_EQ(RemoteCommand::legacy().size(), 10u);
  const auto expanded = [](std::string_view action) { return RemoteCommand{std::string(action), {}, {}, true}.expanded(); };
  EXPECT_FALSE(expanded("setDisplay"));
  EXPECT_FALSE(expanded("setPower"));
  EXPECT_TRUE(expanded("lock"));
  EXPECT_TRUE(expanded("key"));
  EXPECT_TRUE(expanded("setLayout"));
}

}  // namespace
}  // namespace tw
