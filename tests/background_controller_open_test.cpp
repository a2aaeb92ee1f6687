// The settings window opening its background agent on one simulated Mac:
// the installed `Tarnwick Background` starts through the workspace once,
// every later open finds it running, and the login items of an older
// installation move to the launcher first.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/common/background_controller.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/services/sim_login_items.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "tests/agent_installation.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

class BackgroundControllerOpenTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    home_ = std::make_unique<ScopedHome>(mac_.home());
    // The agents this process opens start with the session's environment,
    // which has no display.
    ASSERT_EQ(mac_.sim({"mac", "set", "session-env", "QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software"}).exit,
              0);
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    const auto bus = platform::notificationBusFolder();
    ASSERT_TRUE(bus);
    bus_ = *bus;
  }
  void TearDown() override {
    if (agentPid()) {
      platform::DistributedCenter center(bus_);
      BackgroundController::stopAll(center, bundle_);
    }
    // Every process of the agent's bundle, a child that never finished
    // launching included.
    for (const auto& application : platform::Workspace::runningApplications()) {
      if (application.bundleIdentifier != rootID_ + ".background") continue;
      if (!waitForExit(application.pid, 30'000)) ::kill(application.pid, SIGKILL);
    }
    home_.reset();
  }

  // The settings application and, unless `withAgent` is false, the real
  // agent inside it. `more` adds entries to the application's dictionary.
  void install(bool withAgent, const std::string& more = "") {
    const AgentInstallation installation(mac_, "open" + std::to_string(::getpid()), more);
    if (!withAgent) fs::remove_all(installation.agentBundle);
    rootID_ = installation.rootID;
    root_ = installation.root;
    agent_ = installation.agentBundle;
    bundle_ = AppBundle::at(root_);
  }

  // The running agents of this installation that finished launching. The
  // agent's own short-lived children (the focus-key child runs the agent's
  // executable) run from its bundle too but never finish launching, so they
  // are not counted as a second agent.
  std::vector<platform::RunningApplication> agents() const {
    std::vector<platform::RunningApplication> found;
    for (const auto& application : platform::Workspace::runningApplications()) {
      if (application.bundleIdentifier == rootID_ + ".background" && application.finishedLaunching) {
        found.push_back(application);
      }
    }
    return found;
  }
  std::optional<pid_t> agentPid() const {
    const auto running = agents();
    if (running.empty()) return std::nullopt;
    return running.front().pid;
  }
  bool agentLaunched() const { return agents().size() == 1; }

  // The opens of the agent recorded on this Mac, as "via result arguments…".
  std::vector<std::string> launches() const {
    std::vector<std::string> found;
    const auto records = platform::sim::readRecords(platform::sim::SimHome(mac_.home()), "launches.jsonl");
    if (!records) return found;
    for (const auto& record : *records) {
      std::string line = record["via"].get<std::string>() + " " + record["result"].get<std::string>();
      for (const auto& argument : record["arguments"]) line += " " + argument.get<std::string>();
      if (record["via"] == "workspace") {
        EXPECT_EQ(record["target"], agent_.string());
        EXPECT_EQ(record["activates"], false);
      } else {
        line += " " + record["target"].get<std::string>();
      }
      found.push_back(line);
    }
    return found;
  }

  std::function<void(const std::string&)> report() {
    return [this](const std::string& message) { reported_.push_back(message); };
  }

  SimulatedMac mac_;
  std::unique_ptr<ScopedHome> home_;
  std::string rootID_;
  fs::path root_;
  fs::path agent_;
  AppBundle bundle_;
  std::string bus_;
  std::vector<std::string> reported_;
};

TEST_F(BackgroundControllerOpenTest, StartOpensTheAgentOnceAndShowControlsReachesTheRunningOne) {
  install(true);
  BackgroundController::start(report(), BackgroundController::workspaceOpen(),
                              BackgroundController::loginItemMigration(bundle_), bundle_);
  ASSERT_TRUE(spinUntil([&] { return agentLaunched(); }, 30'000)) << "the agent did not finish launching";
  EXPECT_EQ(launches(), std::vector<std::string>{"workspace launched"});

  platform::DistributedCenter center(bus_);
  platform::DistributedCenter listener(bus_);
  int shown = 0;
  ASSERT_TRUE(listener.observe(rootID_ + ".background.showControls",
                               [&](const platform::DistributedNotification&) { ++shown; }));
  BackgroundController::showControls(center, BackgroundController::workspaceOpen(), bundle_);
  ASSERT_TRUE(spinUntil([&] { return shown == 1; }));
  BackgroundController::start(report(), BackgroundController::workspaceOpen(),
                              BackgroundController::loginItemMigration(bundle_), bundle_);
  ASSERT_TRUE(spinUntil([&] { return launches().size() == 3; }));

  // Neither open started a second agent, which would take the lease and
  // quit the first.
  EXPECT_EQ(launches(), (std::vector<std::string>{"workspace launched", "workspace alreadyRunning --show-controls",
                                                  "workspace alreadyRunning"}));
  EXPECT_EQ(agents().size(), 1u);
  EXPECT_TRUE(reported_.empty()) << reported_.front();
}

TEST_F(BackgroundControllerOpenTest, StartWithoutTheAgentReportsAndOpensNothing) {
  install(false);
  BackgroundController::start(report(), BackgroundController::workspaceOpen(),
                              BackgroundController::loginItemMigration(bundle_), bundle_);
  EXPECT_EQ(reported_, std::vector<std::string>{"백그라운드 구성 요소가 없습니다. 앱을 다시 설치해 주세요."});
  drain();
  EXPECT_TRUE(launches().empty());
  EXPECT_TRUE(agents().empty());
}

TEST_F(BackgroundControllerOpenTest, AnOlderInstallationsLoginItemMovesToTheLauncherBeforeTheAgentOpens) {
  install(true, "<key>QuorvaneLoginLauncherEnabled</key><true/>");
  platform::sim::SimLoginItems items(platform::sim::SimHome(mac_.home()));
  ASSERT_EQ(mac_.sim({"login-items", "set", QString::fromStdString(rootID_ + ".background"), "enabled"}).exit, 0);

  BackgroundController::start(report(), BackgroundController::workspaceOpen(),
                              BackgroundController::loginItemMigration(bundle_), bundle_);
  ASSERT_TRUE(spinUntil([&] { return launches().size() == 4; }, 30'000)) << ::testing::PrintToString(launches());
  // The agent that the old item started is stopped (none ran here), the
  // item removed, the agent started again, and the window's own open
  // finds it running.
  EXPECT_EQ(launches(), (std::vector<std::string>{"loginItems.register done " + rootID_ + ".login",
                                                  "loginItems.unregister done " + rootID_ + ".background",
                                                  "workspace launched", "workspace alreadyRunning"}));
  EXPECT_EQ(items.status(rootID_ + ".login"), platform::LoginItemStatus::enabled);
  EXPECT_EQ(items.status(rootID_ + ".background"), platform::LoginItemStatus::notRegistered);
  EXPECT_TRUE(spinUntil([&] { return agentLaunched(); }, 30'000));
  EXPECT_TRUE(reported_.empty()) << reported_.front();

  // Once moved, a later start migrates nothing.
  BackgroundController::start(report(), BackgroundController::workspaceOpen(),
                              BackgroundController::loginItemMigration(bundle_), bundle_);
  ASSERT_TRUE(spinUntil([&] { return launches().size() == 5; }));
  EXPECT_EQ(launches().back(), "workspace alreadyRunning");
}

}  // namespace
}  // namespace tw::testing
