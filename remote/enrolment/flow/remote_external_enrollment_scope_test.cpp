#include "remote/enrolment/flow/remote_external_enrollment_scope.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/enrolment/flow/remote_external_enrollment_tool_map.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/tools/local_mcp_tool_table.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

using Names = std::vector<std::string>;

TEST(RemoteExternalEnrollmentScope, TablesHoldTheGrantableVocabulary) {
  EXPECT_EQ(capabilities().size(), 13u);
  EXPECT_FALSE(capabilities().contains("files.read"));
  EXPECT_FALSE(capabilities().contains("files.write"));
  EXPECT_EQ(sensitiveCapabilities().size(), 4u);
  for (const auto cap : sensitiveCapabilities()) EXPECT_TRUE(capabilities().contains(cap)) << cap;

  EXPECT_EQ(toolMap().size(), 32u);
  std::set<std::string_view> actions;
  for (const auto& [tool, row] : toolMap()) {
    actions.insert(row.action);
    EXPECT_TRUE(capabilities().contains(rawValue(row.capability))) << tool;
  }
  EXPECT_EQ(actions.size(), 31u);

  EXPECT_EQ(prerequisites().size(), 10u);
  EXPECT_EQ(sharedDeskActions().size(), 12u);
  for (const auto action : sharedDeskActions()) EXPECT_TRUE(actions.contains(action)) << action;
  EXPECT_EQ(captureTools().size(), 3u);
  for (const auto tool : captureTools()) EXPECT_TRUE(captureActions().contains(toolMap().at(tool).action)) << tool;
}

TEST(RemoteExternalEnrollmentScope, ToolMapAgreesWithTheCommandSchema) {
  for (const auto& [tool, row] : toolMap()) {
    const auto entry = RemoteCommand::schema().find(row.action);
    ASSERT_NE(entry, RemoteCommand::schema().end()) << tool;
    EXPECT_EQ(entry->second.capability, row.capability) << tool;
  }
}

TEST(RemoteExternalEnrollmentScope, ToolMapAgreesWithTheLocalAgentTools) {
  // The local table has one more tool, which sends no action.
  std::map<std::string_view, std::string_view> local = LocalMCPTools::actions();
  std::map<std::string_view, std::string_view> ours;
  for (const auto& [tool, row] : toolMap()) ours.emplace(tool, row.action);
  EXPECT_EQ(local, ours);

  // It writes the capture group as the dependencies of "twk_capture".
  auto dependencies = LocalMCPTools::dependencies();
  ASSERT_TRUE(dependencies.contains("twk_capture"));
  std::set<std::string_view> group = dependencies.at("twk_capture");
  group.insert("twk_capture");
  EXPECT_EQ(group, captureTools());
  dependencies.erase("twk_capture");
  EXPECT_EQ(dependencies, prerequisites());
}

struct ScopeCase {
  const char* what;
  Names caps;
  Names tools;
  Names actions;
};

TEST(RemoteExternalEnrollmentScope, ConsistentListsMakeAScope) {
  struct Accepted {
    ScopeCase scope;
    int64_t lifetime;
    bool shared;
  };
  const Accepted cases[] = {
      {{"one read", {"display.read"}, {"twk_displays"}, {"displays"}}, 900, false},
      {{"two reads", {"display.read"}, {"twk_display_modes", "twk_displays"}, {"displayModes", "displays"}}, 900, false},
      {{"a change with its prerequisites",
        {"display.read", "display.write"},
        {"twk_display_configure", "twk_display_modes", "twk_displays"},
        {"displayModes", "displays", "setDisplay"}},
       900,
       true},
      {{"the capture group",
        {"screen.view"},
        {"twk_capture", "twk_capture_chunk", "twk_capture_release"},
        {"capture", "captureChunk", "releaseCapture"}},
       300,
       false},
      {{"the lock", {"power.lock"}, {"twk_lock"}, {"lock"}}, 900, false},
  };
  for (const auto& c : cases) {
    const auto scope = Scope::make(c.scope.caps, c.scope.tools, c.scope.actions);
    ASSERT_TRUE(scope) << c.scope.what << ": " << scope.error();
    EXPECT_EQ(scope->maximumLifetime(), c.lifetime) << c.scope.what;
    EXPECT_EQ(scope->requiresSharedApproval(), c.shared) << c.scope.what;
    EXPECT_EQ(scope->tools(), c.scope.tools) << c.scope.what;
  }
}

TEST(RemoteExternalEnrollmentScope, AnyBrokenRuleIsForbidden) {
  Names manyTools;
  for (int i = 10; i < 75; ++i) manyTools.push_back("twk_t" + std::to_string(i));
  const ScopeCase cases[] = {
      {"tools not ascending", {"display.read"}, {"twk_displays", "twk_display_modes"}, {"displayModes", "displays"}},
      {"a change without its prerequisites", {"display.write"}, {"twk_display_configure"}, {"setDisplay"}},
      {"capture alone", {"screen.view"}, {"twk_capture"}, {"capture"}},
      {"a capability without a tool", {"power.read", "status.read"}, {"twk_status"}, {"status"}},
      {"an action without a tool", {"display.read"}, {"twk_displays"}, {"displayModes", "displays"}},
      {"an unknown tool", {"display.read"}, {"twk_displays", "twk_nothing"}, {"displays"}},
      {"65 tools", {"display.read"}, manyTools, {"displays"}},
      {"no actions", {"display.read"}, {"twk_displays"}, {}},
      {"a space", {"display.read"}, {"twk_displays"}, {"displays "}},
      {"a file capability", {"display.read", "files.read"}, {"twk_displays"}, {"displays"}},
      {"a repeated capability", {"display.read", "display.read"}, {"twk_displays"}, {"displays"}},
      {"14 capabilities",
       {"agent.mode", "control.read", "display.read", "display.write", "files.read", "input.control",
        "notification.dismiss", "power.lock", "power.read", "power.write", "screen.view", "settings.read",
        "settings.write", "status.read"},
       {"twk_displays"},
       {"displays"}},
  };
  for (const auto& c : cases) {
    const auto scope = Scope::make(c.caps, c.tools, c.actions);
    ASSERT_FALSE(scope) << c.what;
    EXPECT_EQ(scope.error(), RemoteFailure::forbidden) << c.what;
  }
}

TEST(RemoteExternalEnrollmentScope, ScopesOfEqualListsAreEqual) {
  const auto base = Scope::make({"display.read"}, {"twk_displays"}, {"displays"}).value();
  EXPECT_EQ(base, Scope::make({"display.read"}, {"twk_displays"}, {"displays"}).value());
  EXPECT_NE(base, Scope::make({"display.read", "status.read"}, {"twk_displays", "twk_status"}, {"displays", "status"})
                      .value());
  EXPECT_NE(base, Scope::make({"display.read"}, {"twk_display_modes", "twk_displays"}, {"displayModes", "displays"})
                      .value());
  // Two tools send "setDisplay": scopes that differ in the tool list alone.
  const Names caps{"display.read", "display.write"};
  const Names actions{"displayModes", "displays", "setDisplay"};
  EXPECT_NE(Scope::make(caps, {"twk_display_configure", "twk_display_modes", "twk_displays"}, actions).value(),
            Scope::make(caps, {"twk_display_modes", "twk_display_role", "twk_displays"}, actions).value());
}

}  // namespace
}  // namespace tw::RemoteExternalEnrollmentProtocol
