// Remote Login read from the simulated Mac: its launchctl and the SSH
// daemon's property list, with the faults the read must survive.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/permissions/app_remote_login_status.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/services/launchd_state.hpp"
#include "tests/hanging_tool_clock.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

class RemoteLoginStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }

  void sim(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  void sshPlist(std::optional<bool> disabled) {
    ASSERT_TRUE(platform::sim::writeSshPlist(platform::sim::SimHome(mac_.home()), disabled));
  }

  testing::SimulatedMac mac_;
  testing::ScopedHome scoped_{mac_.home()};
};

TEST_F(RemoteLoginStatusTest, FollowsTheSwitchAndTheDaemonDefault) {
  EXPECT_EQ(AppRemoteLoginStatus::read(), false);  // a new Mac ships with it off
  const std::pair<std::string, std::optional<bool>> entries[] = {
      {"enabled", true}, {"false", true}, {"true", false}, {"disabled", false}};
  for (const auto& [value, expected] : entries) {
    sim({"launchd", "sshd", value});
    EXPECT_EQ(AppRemoteLoginStatus::read(), expected) << value;
  }

  sim({"launchd", "sshd", "absent"});
  EXPECT_EQ(AppRemoteLoginStatus::read(), false);  // ssh.plist: Disabled true
  sshPlist(false);
  EXPECT_EQ(AppRemoteLoginStatus::read(), true);
  sshPlist(std::nullopt);
  EXPECT_EQ(AppRemoteLoginStatus::read(), std::nullopt);
  std::filesystem::remove(platform::macPath("/System/Library/LaunchDaemons/ssh.plist").value());
  EXPECT_EQ(AppRemoteLoginStatus::read(), std::nullopt);
}

TEST_F(RemoteLoginStatusTest, AFailingLaunchctlLeavesItUnknown) {
  sim({"launchd", "sshd", "enabled"});
  const std::vector<std::string> faults[] = {
      {"--exit", "1"},
      // "disabled services = {\n\"com.openssh.sshd\" => enabled \xFF\n}\n": not UTF-8.
      {"--stdout-base64", "ZGlzYWJsZWQgc2VydmljZXMgPSB7CiJjb20ub3BlbnNzaC5zc2hkIiA9PiBlbmFibGVkIP8KfQo="},
      {"--stdout", "\"com.openssh.sshd\" => enabled\n"},
  };
  for (const auto& effect : faults) {
    std::vector<std::string> words = {"fault", "add", "program:launchctl", "--count", "1"};
    words.insert(words.end(), effect.begin(), effect.end());
    sim(words);
    EXPECT_EQ(AppRemoteLoginStatus::read(), std::nullopt) << effect[0];
  }
  sim({"program", "remove", "launchctl"});
  EXPECT_EQ(AppRemoteLoginStatus::read(), std::nullopt);
  sim({"program", "restore", "launchctl"});
  EXPECT_EQ(AppRemoteLoginStatus::read(), true);
}

TEST_F(RemoteLoginStatusTest, AHangingLaunchctlEndsWithTheClock) {
  sim({"launchd", "sshd", "enabled"});
  sim({"fault", "add", "program:launchctl", "--hang", "--count", "1"});
  testing::HangingToolClock clock("launchctl", std::chrono::seconds(60));
  EXPECT_EQ(AppRemoteLoginStatus::read(clock), std::nullopt);
  EXPECT_EQ(clock.moves(), 1);
  // The hang was used up: the next read works.
  EXPECT_EQ(AppRemoteLoginStatus::read(), true);
}

}  // namespace
}  // namespace tw
