#include "remote/tools/local_mcp_monitor_tools.hpp"

#include <gtest/gtest.h>

#include "remote/tools/testing_local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {
namespace {

using testing::kOperationId;
using testing::object;

class LocalMCPMonitorTools : public testing::ToolCallTest {
 protected:
  void SetUp() override {
    ToolCallTest::SetUp();
    dispatch_.respond = [this](const RemoteCommand& command) -> ToolResult {
      if (command.action == "monitorControls") return read.get<Object>();
      return object(result);
    };
  }

  ToolResult set(std::string_view display, std::string_view field, std::string_view expected,
                 std::string_view desired = "0.8") {
    return mutate("twk_monitor_configure", R"("displayId":")" + std::string(display) + R"(","field":")" +
                                               std::string(field) + R"(","expected":)" + std::string(expected) +
                                               R"(,"desired":)" + std::string(desired));
  }

  Value read = Value::parse(
      R"({"monitors":[)"
      R"({"id":"M","displayID":7,"name":"Studio","builtIn":false,"brightness":0.5,"method":"ddc","volume":null},)"
      R"({"id":"B","name":"","builtIn":true,"brightness":1,"method":"unavailable","volume":0.25}],"more":0})");
  std::string result = R"({"displayUUID":"M","field":"brightness","value":0.75})";
};

TEST_F(LocalMCPMonitorTools, MonitorsAreReportedWithoutTheirDisplayNumberInTheOrderRead) {
  EXPECT_EQ(Value(call("twk_monitors", {}).value()),
            Value::parse(R"({"state":"observed","monitors":[)"
                         R"({"id":"M","name":"Studio","builtIn":false,"brightness":0.5,"method":"ddc",)"
                         R"("volume":null},)"
                         R"({"id":"B","name":"","builtIn":true,"brightness":1,"method":"unavailable",)"
                         R"("volume":0.25}]})"));
  const std::pair<std::string, Value> faults[] = {
      {"method", "hdmi"}, {"brightness", 1.5}, {"brightness", nullptr}, {"name", nullptr}, {"extra", 1},
      {"builtIn", 0},     {"id", "B"},
  };
  const Value original = read;
  for (const auto& [key, value] : faults) {
    read = original;
    read["monitors"][0][key] = value;
    EXPECT_EQ(failure(call("twk_monitors", {})), RemoteFailure::protocolError) << key << " " << value;
  }
}

TEST_F(LocalMCPMonitorTools, ALevelIsSetWhileItIsWithinAMillionthOfTheOneExpected) {
  EXPECT_EQ(Value(set("M", "brightness", "0.5000005").value()),
            Value::parse(R"({"displayId":"M","field":"brightness","requested":0.8,"state":"applied","value":0.75})"));
  ASSERT_EQ(dispatch_.sent.size(), 2u);
  EXPECT_EQ(dispatch_.sent[1].body, R"({"action":"setMonitorControl","arguments":{"desired":0.8,"displayUUID":"M",)"
                                    R"("expected":0.5000005,"field":"brightness"},"operationId":")" +
                                        std::string(kOperationId) + "\"}");

  dispatch_.sent.clear();
  EXPECT_EQ(failure(set("M", "brightness", "0.500002")), RemoteFailure::conflict);
  EXPECT_EQ(failure(set("M", "volume", "0")), RemoteFailure::protocolError);
  EXPECT_EQ(failure(set("B", "brightness", "1")), RemoteFailure::unsupported);
  EXPECT_EQ(failure(set("X", "brightness", "1")), RemoteFailure::conflict);
  EXPECT_EQ(dispatch_.actions(), (std::vector<std::string>(4, "monitorControls")));
  // Only the ids are checked before a change.
  read["monitors"][1]["method"] = "hdmi";
  result = R"({"displayUUID":"B","field":"volume","value":0.5})";
  EXPECT_TRUE(set("B", "volume", "0.25"));
}

TEST_F(LocalMCPMonitorTools, TheAnswerMustNameTheMonitorAndField) {
  const std::pair<std::string, RemoteFailure> cases[] = {
      {R"({"displayUUID":"B","field":"brightness","value":0.75})", RemoteFailure::indeterminate},
      {R"({"displayUUID":"M","field":"volume","value":0.75})", RemoteFailure::indeterminate},
      {R"({"displayUUID":"M","field":"brightness","value":1.5})", RemoteFailure::protocolError},
      {R"({"displayUUID":"M","field":"brightness","value":0.75,"more":1})", RemoteFailure::protocolError},
  };
  for (const auto& [answer, expected] : cases) {
    result = answer;
    EXPECT_EQ(failure(set("M", "brightness", "0.5")), expected) << answer;
  }
}

}  // namespace
}  // namespace tw::LocalMCPTools
