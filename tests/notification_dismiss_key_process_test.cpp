// The notification-dismiss key as a user presses it: the installed
// background agent runs on a simulated Mac whose shortcut settings choose
// Control-Escape, the notification centre shows two banners, and the key
// pressed through `tarnwick-sim input hotkey` closes them in one run.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "tests/agent_installation.hpp"
#include "tests/launched_app.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

constexpr const char* kAgentDismissCombination = "control+escape";
constexpr const char* kAgentNotificationCentre = "com.apple.notificationcenterui";

class NotificationDismissKeyProcessTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    installation_.emplace(mac_, "dismisskey" + std::to_string(::getpid()));
    {
      const ScopedHome home(mac_.home());
      const auto chosen = ShortcutSettingsStore(dataDirectory().string())
                              .edit({{ShortcutSetting::dismiss, true}, {ShortcutSetting::dismissControlEscape, true}});
      ASSERT_TRUE(chosen) << chosen.error().message;
    }
    run({"permissions", "set", installation_->rootID + ".background", "accessibility", "on"});
  }
  void TearDown() override {
    if (agent_ > 0) {
      // Only a test that stopped early gets here with its agent still running.
      ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
    platform::sim::runCommand({"app", "quit", kAgentNotificationCentre, "--home", mac_.home(), "--quiet"});
  }

  void run(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  void showTwoBanners() {
    run({"app", "launch", kAgentNotificationCentre, "--hidden"});
    run({"notifications", "post", "--app", "org.example.mail", "--title", "Lunch?", "--at", "600,20"});
    run({"notifications", "post", "--app", "org.example.chat", "--title", "Hi", "--at", "600,120"});
  }
  size_t bannersLeft() {
    const auto shown = platform::sim::runCommand({"ax", "show", kAgentNotificationCentre, "--home", mac_.home()});
    size_t banners = 0;
    const std::function<void(const json::Json&)> count = [&](const json::Json& element) {
      if (element.is_object() && element.value("subrole", std::string()) == "AXNotificationCenterBanner") ++banners;
      if (element.is_object() || element.is_array()) {
        for (const auto& child : element) count(child);
      }
    };
    count(json::Json::parse(shown.out, nullptr, false));
    return banners;
  }
  bool dismissKeyRegistered() {
    for (const auto& key : platform::sim::readInput(home_).value("hotKeys", json::Json::array())) {
      if (key.value("signature", std::string()) == "QVND") return true;
    }
    return false;
  }
  json::Json dismissStatus() {
    const auto status = installation_->app({"--runtime-status"});
    EXPECT_EQ(status.exit, 0) << status.err;
    const auto report = json::Json::parse(status.out, nullptr, false);
    return report.is_object() ? report.value("notificationDismiss", json::Json::object()) : json::Json::object();
  }
  void quit() {
    EXPECT_EQ(installation_->app({"--quit"}).exit, 0);
    ::waitpid(agent_, nullptr, 0);
    agent_ = -1;
  }

  SimulatedMac mac_;
  platform::sim::SimHome home_{mac_.home()};
  std::optional<AgentInstallation> installation_;
  pid_t agent_ = -1;
};

TEST_F(NotificationDismissKeyProcessTest, ControlEscapeClosesTheVisibleBannersInOneRun) {
  showTwoBanners();
  ASSERT_EQ(bannersLeft(), 2u);
  agent_ = launchApp(installation_->agentProgram(), mac_.home());
  ASSERT_GT(agent_, 0) << "the agent did not finish launching";
  ASSERT_TRUE(spinUntil([&] { return dismissKeyRegistered(); }, 30'000)) << dismissStatus().dump();

  run({"input", "hotkey", "press", kAgentDismissCombination});
  run({"input", "hotkey", "press", kAgentDismissCombination});
  run({"input", "hotkey", "release", kAgentDismissCombination});
  json::Json status;
  ASSERT_TRUE(spinUntil(
      [&] {
        status = dismissStatus();
        return status.value("lastSucceeded", json::Json()).is_boolean() && !status.value("running", true);
      },
      30'000))
      << status.dump();
  EXPECT_EQ(bannersLeft(), 0u);
  EXPECT_EQ(status.value("registered", false), true);
  EXPECT_EQ(status.value("events", 0), 1);
  EXPECT_EQ(status.value("lastSucceeded", false), true);
  EXPECT_EQ(status.value("dismissedCount", 0), 2);
  EXPECT_EQ(status.value("message", std::string()), "알림 또는 스택 2개를 닫았습니다");
  EXPECT_EQ(status.value("key", std::string()), "controlEscape");
  quit();
}

TEST_F(NotificationDismissKeyProcessTest, ATakenControlEscapeIsReportedAsTheRegistrationError) {
  run({"input", "hotkey", "take", kAgentDismissCombination, "--status", "-9868"});
  agent_ = launchApp(installation_->agentProgram(), mac_.home());
  ASSERT_GT(agent_, 0) << "the agent did not finish launching";
  json::Json status;
  ASSERT_TRUE(spinUntil(
      [&] {
        status = dismissStatus();
        return status.value("registrationError", json::Json()).is_string();
      },
      30'000))
      << status.dump();
  EXPECT_EQ(status.value("registered", true), false);
  EXPECT_EQ(status.value("registrationError", std::string()), "알림 닫기 단축키 ⌃⎋를 등록하지 못했습니다 (-9868).");
  EXPECT_FALSE(dismissKeyRegistered());
  quit();
}

}  // namespace
}  // namespace tw::testing
