// The background agent's status menu as a person at the simulated Mac meets
// it: dragging the menu-bar item out and back in, and a media key over a
// monitor.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/app_presentation.hpp"
#include "bundle/app_build_scope.hpp"
#include "platform/mac/services/defaults.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/state/jsonl_log.hpp"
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

TEST_F(StatusMenuProcessTest, AMediaKeyOverAMonitorStepsItAndTheRuntimeStatusShowsTheHUD) {
  const QString agentID = QString::fromStdString(installation_->rootID + ".background");
  ASSERT_EQ(mac_.sim({"permissions", "set", agentID, "accessibility", "on", "listen", "granted"}).exit, 0);
  const platform::sim::SimHome simHome(mac_.home());
  const platform::sim::SimDisplays displays(simHome);
  std::optional<platform::DisplayFacts> monitor;
  for (const uint32_t number : displays.online().numbers) {
    const auto facts = displays.facts(number);
    if (facts && !facts->builtIn) monitor = facts;
  }
  ASSERT_TRUE(monitor) << "the desk has an external monitor";
  const QString number = QString::number(monitor->number);
  ASSERT_EQ(mac_.sim({"monitor", "set", number, "0x10", "50/100"}).exit, 0);
  const QString at = QString("%1,%2").arg(int(monitor->bounds.x + monitor->bounds.width / 2)).arg(int(monitor->bounds.y + 100));
  ASSERT_EQ(mac_.sim({"input", "move", "--to", at}).exit, 0);

  agent_ = launchApp(installation_->agentProgram(), mac_.home());
  ASSERT_GT(agent_, 0) << "the agent did not finish launching";
  ASSERT_TRUE(modelSettled(installation_->root / "Contents/MacOS/Tarnwick", "--runtime-status", mac_.home()));
  json::Json controls;
  const auto reported = [&](const std::function<bool(const json::Json&)>& done) {
    return spinUntil([&] {
      const auto status = installation_->app({"--runtime-status"});
      const auto report = json::Json::parse(status.out, nullptr, false);
      if (!report.is_object() || !report.contains("monitorControls")) return false;
      controls = report["monitorControls"];
      return done(controls);
    }, 30'000);
  };
  ASSERT_TRUE(reported([](const json::Json& state) {
    return state.value("keyTapEnabled", false) && state["monitors"].size() >= 2;
  })) << controls.dump();
  EXPECT_EQ(controls["keyTapEventMask"], 0x4C00);
  EXPECT_EQ(controls["keyTapThread"], "dedicated");

  const auto before = platform::sim::readRecords(simHome, "ddc-log.jsonl").value().size();
  ASSERT_EQ(mac_.sim({"input", "media", "brightnessUp"}).exit, 0);
  const auto deliveries = platform::sim::readRecords(simHome, "input-log.jsonl").value();
  ASSERT_FALSE(deliveries.empty());
  EXPECT_EQ(deliveries.back()["end"], "swallowed");
  ASSERT_TRUE(reported([](const json::Json& state) { return state["hud"].value("visible", false); })) << controls.dump();
  EXPECT_EQ(controls["hud"]["volume"], false);
  EXPECT_NEAR(controls["hud"]["level"].get<double>(), 0.56, 0.005);
  ASSERT_TRUE(reported([](const json::Json& state) { return !state.value("pendingWrites", true); })) << controls.dump();
  EXPECT_EQ(controls["receivedKeys"], (json::Json{{"brightnessUp", 1}}));
  EXPECT_EQ(controls["handledKeys"], (json::Json{{"brightnessUp", 1}}));

  std::vector<std::string> sets;
  const auto log = platform::sim::readRecords(simHome, "ddc-log.jsonl").value();
  for (size_t entry = before; entry < log.size(); ++entry) {
    const std::string bytes = log[entry]["bytes"].get<std::string>();
    if (log[entry]["op"] == "write" && bytes.rfind("84", 0) == 0) sets.push_back(bytes);
  }
  // The eased ramp ends on 56 of 100, its last frame written twice.
  ASSERT_GE(sets.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(sets.end() - 2, sets.end()), (std::vector<std::string>(2, "84 03 10 00 38 90")));

  const auto quit = installation_->app({"--quit"});
  EXPECT_EQ(quit.exit, 0) << quit.err;
  ASSERT_TRUE(waitForExit(agent_, 30'000));
}

}  // namespace
}  // namespace tw::testing
