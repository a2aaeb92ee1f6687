// The background agent's status menu as a person at the simulated Mac meets
// it: dragging the menu-bar item out and back in.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_presentation.hpp"
#include "bundle/app_build_scope.hpp"
#include "platform/defaults.hpp"
#include "platform/distributed_center.hpp"
#include "platform/run_folder.hpp"
#include "platform/testing_event_loop.hpp"
#include "platform/testing_wait_for_exit.hpp"
#include "tests/agent_installation.hpp"
#include "tests/launched_app.hpp"
#include "tests/settled_model.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

class StatusMenuProcessTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    installation_.emplace(mac_, "menu" + std::to_string(::getpid()));
  }
  void TearDown() override {
    if (agent_ > 0) {
      if (::kill(agent_, 0) == 0) ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
  }

  // "showMenuBarIcon" of the agent's policy suite, read as the agent reads it.
  std::optional<bool> storedIcon() const {
    const ScopedHome home(mac_.home());
    const auto domain = AppBuildScope::policyDomain(installation_->rootID, "debug",
                                                    "menu" + std::to_string(::getpid()));
    if (!domain) return std::nullopt;
    auto suite = platform::UserDefaults::suite(*domain);
    return suite ? suite->boolValue("showMenuBarIcon") : std::nullopt;
  }

  SimulatedMac mac_;
  std::optional<AgentInstallation> installation_;
  pid_t agent_ = -1;
};

TEST_F(StatusMenuProcessTest, DraggingTheItemOutAndBackStoresThePreferenceAndTellsOnceEachTime) {
  std::optional<ScopedHome> home(mac_.home());
  platform::DistributedCenter listener(*platform::notificationBusFolder());
  home.reset();
  std::vector<platform::DistributedNotification> heard;
  ASSERT_TRUE(listener.observe(AppPresentation::powerPolicyChanged(),
                               [&](const platform::DistributedNotification& n) { heard.push_back(n); }));

  agent_ = launchApp(installation_->agentProgram(), mac_.home());
  ASSERT_GT(agent_, 0) << "the agent did not finish launching";
  ASSERT_TRUE(modelSettled(installation_->root / "Contents/MacOS/Tarnwick", "--runtime-status", mac_.home()));
  const auto status = installation_->app({"--runtime-status"});
  ASSERT_NE(status.out.find("\"statusMenuInstalled\":true"), std::string::npos) << status.out;

  ASSERT_EQ(mac_.sim({"statusitem", "remove"}).exit, 0);
  ASSERT_TRUE(spinUntil([&] { return heard.size() == 1; })) << "the removal is told";
  EXPECT_FALSE(heard[0].object);
  EXPECT_EQ(heard[0].userInfo, json::Json::object());
  EXPECT_EQ(storedIcon(), std::optional<bool>(false));

  ASSERT_EQ(mac_.sim({"statusitem", "restore"}).exit, 0);
  ASSERT_TRUE(spinUntil([&] { return heard.size() == 2; }));
  EXPECT_EQ(storedIcon(), std::optional<bool>(true));

  const auto quit = installation_->app({"--quit"});
  EXPECT_EQ(quit.exit, 0) << quit.err;
  ASSERT_TRUE(waitForExit(agent_, 30'000));
  EXPECT_EQ(heard.size(), 2u);
}

}  // namespace
}  // namespace tw::testing
