#include "remote/tools/local_mcp_status_tools.hpp"

#include <gtest/gtest.h>

#include "remote/host/remote_command.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/tools/testing_local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {
namespace {

using testing::object;

class LocalMCPStatusTools : public testing::ToolCallTest {
 protected:
  // The compact text of a result, or the failure's raw value.
  std::string outcome(const ToolResult& result) {
    if (!result) return std::string(rawValue(*failure(result)));
    return Value(*result).dump();
  }

  std::string capabilities(const std::string& answer, std::set<std::string> approved = testing::allTools()) {
    dispatch_.sent.clear();
    dispatch_.respond = [answer](const RemoteCommand&) { return ToolResult(object(answer)); };
    return outcome(call("twk_capabilities", {}, std::move(approved)));
  }
};

// An action row as the dispatcher writes it, under the capability the schema
// gives the action.
std::string offeredRow(std::string_view action, bool available = true, std::string_view extra = "") {
  const auto capability = rawValue(RemoteCommand::schema().at(action).capability);
  return R"({"action":")" + std::string(action) + R"(","capability":")" + std::string(capability) +
         R"(","available":)" + (available ? "true" : "false") + std::string(extra) + "}";
}

std::string capabilityState(std::string_view console, std::string_view rows, std::string_view mode = "inactive") {
  return R"({"consoleState":")" + std::string(console) + R"(","agentMode":")" + std::string(mode) +
         R"(","actions":[)" + std::string(rows) + "]}";
}

TEST_F(LocalMCPStatusTools, StatusReportsOnlyAnOnlineMac) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"online":true})",
       R"({"agentMode":null,"locked":null,"online":true,"state":"observed","supportedTools":[]})"},
      {R"({"online":false})", "indeterminate"},
      {R"({"online":true,"extra":1})", "protocolError"},
      {R"({"online":1})", "protocolError"},
      {R"({})", "protocolError"},
  };
  for (const auto& [answer, expected] : cases) {
    dispatch_.respond = [answer](const RemoteCommand&) { return ToolResult(object(answer)); };
    EXPECT_EQ(outcome(call("twk_status", {})), expected) << answer;
  }
}

TEST_F(LocalMCPStatusTools, ConsoleStateAndAgentModeAreReadStrictly) {
  const std::pair<std::string, std::string> cases[] = {
      {capabilityState("unlocked", ""), R"("locked":false)"},
      {capabilityState("locked", ""), R"("locked":true)"},
      {capabilityState("loginWindow", ""), R"("locked":null)"},
      {capabilityState("unknown", ""), R"("locked":null)"},
      {capabilityState("unlocked", "", "active"), R"("agentMode":true)"},
      {capabilityState("unlocked", "", "inactive"), R"("agentMode":false)"},
  };
  for (const auto& [answer, member] : cases) {
    EXPECT_NE(capabilities(answer).find(member), std::string::npos) << answer;
  }
  const std::string refused[] = {
      capabilityState("Locked", ""),
      capabilityState("unlocked", "", "Active"),
      capabilityState("", ""),
      R"({"consoleState":"unlocked","agentMode":"active"})",
      R"({"consoleState":"unlocked","agentMode":"active","actions":[],"extra":0})",
  };
  for (const auto& answer : refused) EXPECT_EQ(capabilities(answer), "protocolError") << answer;
}

TEST_F(LocalMCPStatusTools, ActionRowsAddOnlyAvailableSchemaActionsUnderTheirOwnCapability) {
  const auto wrongCapability = R"({"action":"displays","capability":"nonsense","available":true})";
  EXPECT_EQ(capabilities(capabilityState("unlocked", wrongCapability)),
            R"({"agentMode":false,"locked":false,"online":true,"state":"observed","supportedTools":[]})");
  EXPECT_NE(capabilities(capabilityState("unlocked", offeredRow("displays", false))).find(R"("supportedTools":[])"),
            std::string::npos);
  EXPECT_NE(capabilities(capabilityState("unlocked", R"({"action":"fly","capability":"x","available":true})"))
                .find(R"("supportedTools":[])"),
            std::string::npos);
  EXPECT_NE(capabilities(capabilityState("unlocked", offeredRow("displays", true, R"(,"reason":"any")")))
                .find(R"("supportedTools":["twk_displays"])"),
            std::string::npos);

  std::string many;
  for (int i = 0; i < 65; ++i) many += (i ? "," : "") + offeredRow("displays");
  const std::string refused[] = {
      capabilityState("unlocked", offeredRow("displays", true, R"(,"why":"x")")),
      capabilityState("unlocked", R"({"action":"displays","capability":")" +
                                      std::string(rawValue(RemoteCommand::schema().at("displays").capability)) +
                                      R"(","available":1})"),
      capabilityState("unlocked", R"({"action":"","capability":"x","available":true})"),
      capabilityState("unlocked", R"({"action":"displays","available":true})"),
      capabilityState("unlocked", many),
  };
  for (const auto& answer : refused) EXPECT_EQ(capabilities(answer), "protocolError") << answer;
}

TEST_F(LocalMCPStatusTools, EachToolOfAnActionStandsOnItsOwnApproval) {
  const auto state = capabilityState("unlocked", offeredRow("setDisplay") + "," + offeredRow("displays") + "," +
                                                     offeredRow("setDisplay"));
  EXPECT_NE(capabilities(state, {"twk_capabilities", "twk_display_configure", "twk_displays"})
                .find(R"("supportedTools":["twk_displays"])"),
            std::string::npos);
  EXPECT_NE(capabilities(state, {"twk_capabilities", "twk_display_configure", "twk_display_modes", "twk_displays"})
                .find(R"("supportedTools":["twk_display_configure","twk_displays"])"),
            std::string::npos);
  EXPECT_NE(capabilities(state).find(R"("supportedTools":["twk_display_configure","twk_display_role","twk_displays"])"),
            std::string::npos);
  EXPECT_EQ(dispatch_.bodies(), (std::vector<std::string>{R"({"action":"capabilities","arguments":{}})"}));
}

TEST_F(LocalMCPStatusTools, AFailedCommandEndsTheToolUnchanged) {
  dispatch_.answer("capabilities", ToolResult(Unexpected{RemoteError(RemoteFailure::busy)}));
  EXPECT_EQ(failure(call("twk_capabilities", {})), RemoteFailure::busy);
}

}  // namespace
}  // namespace tw::LocalMCPTools
