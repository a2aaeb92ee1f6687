#include "remote/tools/local_mcp_tool_table.hpp"

#include <gtest/gtest.h>

#include "remote/host/remote_command.hpp"

namespace tw::LocalMCPTools {
namespace {

TEST(LocalMCPToolTable, TablesHoldEveryToolOnce) {
  EXPECT_EQ(names().size(), 33u);
  EXPECT_EQ(&names(), &knownTools());
  EXPECT_EQ(actions().size(), 32u);
  EXPECT_EQ(dependencies().size(), 11u);
  EXPECT_TRUE(names().contains("twk_unlock_request"));
  EXPECT_FALSE(actions().contains("twk_unlock_request"));
  EXPECT_EQ(actions().at("twk_display_configure"), "setDisplay");
  EXPECT_EQ(actions().at("twk_display_role"), "setDisplay");
  // Every tool sends an action the schema knows, and depends only on tools.
  for (const auto& [tool, action] : actions()) {
    EXPECT_TRUE(RemoteCommand::schema().contains(action)) << tool;
    EXPECT_TRUE(tool.starts_with("twk_")) << tool;
  }
  for (const auto& [tool, further] : dependencies()) {
    EXPECT_TRUE(actions().contains(tool)) << tool;
    for (const auto name : further) EXPECT_TRUE(actions().contains(name)) << name;
  }
}

TEST(LocalMCPToolTable, RequiredToolsAddTheDependenciesToTheToolItself) {
  struct Case {
    std::string_view tool;
    std::set<std::string> required;
  };
  const Case cases[] = {
      {"twk_capture", {"twk_capture", "twk_capture_chunk", "twk_capture_release"}},
      {"twk_capture_chunk", {"twk_capture_chunk"}},
      {"twk_display_role", {"twk_display_role", "twk_displays", "twk_display_modes"}},
      {"twk_status", {"twk_status"}},
      {"nope", {"nope"}},
  };
  for (const auto& c : cases) EXPECT_EQ(requiredTools(c.tool), c.required) << c.tool;

  EXPECT_FALSE(isCovered("twk_display_role", {"twk_display_role", "twk_displays"}));
  EXPECT_TRUE(isCovered("twk_display_role", {"twk_display_role", "twk_displays", "twk_display_modes", "twk_lock"}));
}

TEST(LocalMCPToolTable, MutationFollowsTheSchemaAndTheUnlockRequestsName) {
  struct Case {
    std::string_view tool;
    bool mutation;
  };
  const Case cases[] = {
      {"twk_unlock_request", true},  {"twk_lock", true},           {"twk_notifications_dismiss", true},
      {"twk_display_role", true},    {"twk_capture", false},       {"twk_capture_chunk", false},
      {"twk_capture_release", false}, {"twk_displays", false},     {"nope", false},
      {"TWK_LOCK", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isMutation(c.tool), c.mutation) << c.tool;
}

}  // namespace
}  // namespace tw::LocalMCPTools
