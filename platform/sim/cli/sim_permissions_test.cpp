#include "platform/sim/security/sim_permissions.hpp"

#include <gtest/gtest.h>

#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/state/jsonl_log.hpp"

namespace tw::platform::sim {
namespace {

class SimPermissionsTest : public testing::SimMacTest {};

TEST_F(SimPermissionsTest, GrantsAreKeyedByBundleAndPromptsChangeNothing) {
  SimPermissions permissions{SimHome(home())};
  const std::string agent = "org.example.tw.background";
  EXPECT_FALSE(permissions.accessibilityTrusted(agent, false));
  EXPECT_EQ(permissions.listenAccess(agent), ListenAccess::undetermined);

  EXPECT_FALSE(permissions.accessibilityTrusted(agent, true));
  EXPECT_FALSE(permissions.requestListen(agent));
  EXPECT_FALSE(permissions.accessibilityTrusted(agent, false));  // the prompt granted nothing

  ASSERT_EQ(command({"permissions", "set", agent, "accessibility", "on", "listen", "denied"}).exit, 0);
  EXPECT_TRUE(permissions.accessibilityTrusted(agent, true));  // no prompt for a trusted application
  EXPECT_EQ(permissions.listenAccess(agent), ListenAccess::denied);
  EXPECT_FALSE(permissions.postAccess(agent));
  EXPECT_FALSE(permissions.accessibilityTrusted("org.example.tw", false));  // another bundle

  ASSERT_EQ(command({"permissions", "set", agent, "listen", "granted", "post", "on", "capture", "on"}).exit, 0);
  EXPECT_TRUE(permissions.accessibilityTrusted(agent, false));  // kept
  EXPECT_EQ(permissions.listenAccess(agent), ListenAccess::granted);
  EXPECT_TRUE(permissions.requestListen(agent));
  EXPECT_TRUE(permissions.postAccess(agent));
  EXPECT_TRUE(permissions.screenCapture(agent));

  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"permissions", "set", agent}, {"permissions", "set", agent, "listen", "yes"},
        {"permissions", "set", agent, "accessibility", "granted"}, {"permissions", "set", "schema", "post", "on"}}) {
    EXPECT_EQ(command(wrong).exit, 2) << wrong.back();
  }

  const auto requests = command({"permissions", "requests", "--json"});
  ASSERT_EQ(requests.exit, 0) << requests.err;
  const auto listed = json::Json::parse(requests.out);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& record : listed) seen.emplace_back(record["via"], record["result"]);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{"permissions.accessibilityPrompt", "done"},
                                                                      {"permissions.requestListen", "refused"},
                                                                      {"permissions.requestListen", "done"}}));
  EXPECT_EQ(listed[0]["target"], agent);
}

}  // namespace
}  // namespace tw::platform::sim
