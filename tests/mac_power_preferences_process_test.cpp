// A shortcut choice made in a settings client reaches the running background
// agent: the settings client's power model writes the shared store and
// announces the change on the Mac's bus the way the delegate's callbacks do,
// and the installed `Tarnwick Background` reloads its own model from the
// store, as its runtime status shows.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/common/app_presentation.hpp"
#include "app/power/mac_power_settings_model.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/agent_installation.hpp"
#include "tests/launched_app.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

class MacPowerPreferencesProcessTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    installation_.emplace(mac_, "preferences" + std::to_string(::getpid()));
    home_.emplace(mac_.home());
  }
  void TearDown() override {
    if (agent_ > 0) {
      ::kill(agent_, SIGKILL);
      ::waitpid(agent_, nullptr, 0);
    }
    home_.reset();
  }

  nlohmann::json report() const {
    const auto run = installation_->app({"--runtime-status"});
    return nlohmann::json::parse(run.out, nullptr, false);
  }
  std::string dismissKey() const {
    const auto status = report();
    return status.is_object() ? status["notificationDismiss"].value("key", "") : "";
  }

  SimulatedMac mac_;
  std::optional<AgentInstallation> installation_;
  std::optional<ScopedHome> home_;
  pid_t agent_ = -1;
};

TEST_F(MacPowerPreferencesProcessTest, TheDismissKeyChosenInASettingsClientReachesTheAgent) {
  agent_ = launchApp(installation_->agentProgram(), mac_.home());
  ASSERT_GT(agent_, 0) << "the agent did not finish launching";
  ASSERT_EQ(dismissKey(), "focus");

  const auto bus = platform::notificationBusFolder();
  ASSERT_TRUE(bus);
  platform::DistributedCenter center(*bus);
  std::vector<platform::DistributedNotification> seen;
  ASSERT_TRUE(center.observe(AppPresentation::powerPolicyChanged(),
                             [&](const platform::DistributedNotification& note) { seen.push_back(note); }));

  // A settings client over this Mac's data directory, announcing as the
  // delegate's callbacks do in a settings client.
  QuorvaneModel model(std::nullopt, std::nullopt, std::nullopt, true);
  MacPowerSettingsModel page(&model);
  const auto announce = [&] { ASSERT_TRUE(center.post(AppPresentation::powerPolicyChanged())); };
  page.shortcutsChanged = [&](bool, bool) { announce(); };
  page.rotationShortcutsChanged = [&](bool, bool) { announce(); };
  page.menuVisibilityChanged = [&](bool) { announce(); };

  page.selectNotificationDismissKey(NotificationDismissKey::controlEscape);
  EXPECT_EQ(page.error.get(), std::nullopt);
  const auto stored = ShortcutSettingsStore(model.storage.string()).read();
  ASSERT_TRUE(stored);
  EXPECT_TRUE((*stored)[ShortcutSetting::dismissControlEscape]);

  ASSERT_TRUE(spinUntil([&] { return !seen.empty(); }));
  EXPECT_FALSE(seen[0].object.has_value());
  ASSERT_TRUE(spinUntil([&] { return dismissKey() == "controlEscape"; }, 20'000)) << report().dump();
  EXPECT_EQ(seen.size(), 1u) << "one announcement";

  EXPECT_EQ(installation_->app({"--quit"}).exit, 0);
  ::waitpid(agent_, nullptr, 0);
  agent_ = -1;
}

}  // namespace
}  // namespace tw::testing
