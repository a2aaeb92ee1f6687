#include "remote/host/remote_command.hpp"

#include <algorithm>

#include "remote/protocol/remote_bytes.hpp"

namespace tw {
namespace {

using Cap = RemoteCapability;

bool sameKeys(const RemoteJSON::Object& object, const std::set<std::string_view>& keys) {
  return object.size() == keys.size() &&
         std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

}  // namespace

const std::map<std::string_view, RemoteCommand::Entry>& RemoteCommand::schema() {
  static const std::map<std::string_view, Entry> table{
      {"displayModes", {Cap::displayRead, {"displayUUID", "offset", "limit"}, false}},
      {"status", {Cap::statusRead, {}, false}},
      {"capabilities", {Cap::controlRead, {}, false}},
      {"displays", {Cap::displayRead, {}, false}},
      {"power", {Cap::powerRead, {}, false}},
      {"movePointer", {Cap::inputControl, {"displayUUID", "x", "y"}, true}},
      {"click", {Cap::inputControl, {"displayUUID", "x", "y", "button", "count"}, true}},
      {"scroll", {Cap::inputControl, {"deltaX", "deltaY"}, true}},
      {"key", {Cap::inputControl, {"keyCode", "modifiers"}, true}},
      {"text", {Cap::inputControl, {"text"}, true}},
      // The key set of "setAgentMode" depends on "enabled": see parse.
      {"setAgentMode", {Cap::agentMode, {"enabled", "leaseSeconds"}, true}},
      {"lock", {Cap::powerLock, {}, true}},
      {"dismissNotifications", {Cap::notificationDismiss, {}, true}},
      {"monitorControls", {Cap::displayRead, {}, false}},
      {"setMonitorControl", {Cap::displayWrite, {"displayUUID", "field", "expected", "desired"}, true}},
      {"displayNames", {Cap::settingsRead, {}, false}},
      {"setDisplayName", {Cap::settingsWrite, {"screenID", "expected", "name"}, true}},
      {"layout", {Cap::displayRead, {}, false}},
      {"setLayout", {Cap::displayWrite, {"expected", "positions"}, true}},
      {"textSize", {Cap::displayRead, {}, false}},
      {"setTextSize", {Cap::displayWrite, {"expected", "screenID", "index"}, true}},
      {"setIndividualSize", {Cap::displayWrite, {"expected", "screenID", "enabled"}, true}},
      {"shortcuts", {Cap::settingsRead, {}, false}},
      {"setShortcuts", {Cap::settingsWrite, {"expected", "changes"}, true}},
      {"rotation", {Cap::displayRead, {}, false}},
      {"setRotation", {Cap::displayWrite, {"change", "expected"}, true}},
      {"setPower", {Cap::powerWrite, {"change"}, true}},
      {"setDisplay", {Cap::displayWrite, {"changes", "expected"}, true}},
      {"capture", {Cap::screenView, {"displayUUID"}, false}},
      {"captureChunk", {Cap::screenView, {"captureId", "index"}, false}},
      {"releaseCapture", {Cap::screenView, {"captureId"}, false}},
  };
  return table;
}

const std::set<std::string_view>& RemoteCommand::legacy() {
  static const std::set<std::string_view> actions{"status",       "displays",    "displayModes", "power",
                                                  "setPower",     "setDisplay",  "movePointer",  "capture",
                                                  "captureChunk", "releaseCapture"};
  return actions;
}

Expected<RemoteCommand, RemoteError> RemoteCommand::parse(std::string_view document, RemoteCapability cap) {
  const auto refused = [](RemoteFailure failure) { return Unexpected{RemoteError(failure)}; };
  // 1. Size, structure and names.
  auto members = RemoteJSON::object(document, maximumBytes);
  if (!members) return Unexpected{members.error()};
  // 2, 3. An action text and an arguments object.
  const auto action = members->find("action");
  if (action == members->end() || !action->second.is_string()) return refused(RemoteFailure::protocolError);
  const auto arguments = members->find("arguments");
  if (arguments == members->end() || !arguments->second.is_object()) return refused(RemoteFailure::protocolError);
  // 4, 5. An action of the table, under its own capability.
  const std::string& name = action->second.get_ref<const std::string&>();
  const auto entry = schema().find(name);
  if (entry == schema().end()) return refused(RemoteFailure::unsupported);
  if (entry->second.capability != cap) return refused(RemoteFailure::forbidden);
  // 6, 7. Exactly the argument keys of the action.
  const auto& given = arguments->second.get_ref<const RemoteJSON::Object&>();
  std::set<std::string_view> expected = entry->second.argumentKeys;
  if (name == "setAgentMode") {
    const auto enabled = RemoteJSON::boolean(given, "enabled");
    if (!enabled) return refused(RemoteFailure::protocolError);
    if (!*enabled) expected = {"enabled"};
  }
  if (!sameKeys(given, expected)) return refused(RemoteFailure::protocolError);
  // 8, 9. An operation id exactly when the action changes something.
  const bool mutation = entry->second.mutation;
  const std::set<std::string_view> topLevel =
      mutation ? std::set<std::string_view>{"action", "arguments", "operationId"}
               : std::set<std::string_view>{"action", "arguments"};
  if (!sameKeys(*members, topLevel)) return refused(RemoteFailure::protocolError);
  std::optional<std::string> operationId;
  if (mutation) {
    const auto& id = members->at("operationId");
    if (!id.is_string() || !RemoteBytes::uuid(id.get_ref<const std::string&>())) {
      return refused(RemoteFailure::protocolError);
    }
    operationId = id.get<std::string>();
  }
  // 10.
  return RemoteCommand{name, given, std::move(operationId), mutation};
}

}  // namespace tw
