// The fixture window as its own process, as a person starts it
// (`tw_routing_harness fixture <state>` as the executable of a bundle), on a
// simulated Mac: its state file, a move through Accessibility by another
// process, the stop file and the lifetime on the Mac's clock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lab/routing_fixture_access.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/apps/sim_accessibility.hpp"
#include "platform/sim/apps/sim_window_server.hpp"
#include "platform/sim/cli/testing_sim_mac.hpp"
#include "tests/routing_lab_bundle.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

class RoutingFixtureProcessTest : public RoutingLabBundleTest {};

TEST_F(RoutingFixtureProcessTest, ReportsReadyFollowsAMoveAndEndsOnTheStopFile) {
  start();
  ASSERT_TRUE(stateBecomes("ready"));
  const auto text = platform::readFileContents(state_);
  ASSERT_TRUE(text);
  EXPECT_EQ(json::Json::parse(*text).dump(), *text);  // sorted keys
  const json::Json ready = state();
  EXPECT_EQ(ready["pid"], pid_);
  EXPECT_EQ(ready["title"], "Tarnwick 이동 시험");
  EXPECT_EQ(ready["frame"]["width"], 360);
  EXPECT_EQ(ready["frame"]["height"], 232);

  // The probe's side: this process stands in as another copy of the bundle,
  // and lists the processes of the simulated Mac's account.
  const ScopedHome onTheMac(home());
  platform::sim::SimAccessibility accessibility{platform::sim::SimHome(home())};
  RoutingFixtureAccess::System system;
  system.accessibility = &accessibility;
  system.ownPID = ::getpid();
  system.runningApplications = [] {
    auto running = platform::Workspace::runningApplications();
    for (const auto& application : running) {
      if (application.executableURL.find("/Lab/Tarnwick.app/") == std::string::npos) continue;
      auto own = application;
      own.pid = ::getpid();
      running.push_back(own);
      break;
    }
    return running;
  };
  auto access = RoutingFixtureAccess::bind(system, pid_);
  ASSERT_TRUE(access) << access.error().message;
  EXPECT_EQ(access->cachedFrame().width, 360);
  EXPECT_EQ(access->cachedFrame().height, 232);
  const auto moved = access->move({40, 30});
  ASSERT_TRUE(moved) << moved.error().message;
  ASSERT_TRUE(stateBecomes("moved"));
  // Both axes may arrive as separate moves; the last one holds the point.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeLimit(10'000));
  while (state()["frame"]["y"] != 30 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(state()["frame"], (json::Json{{"height", 232}, {"width", 360}, {"x", 40}, {"y", 30}}));

  std::ofstream(state_ + ".stop").flush();
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(state()["state"], "closed");
  EXPECT_FALSE(platform::sim::publishesWindows(platform::sim::SimHome(home()), static_cast<pid_t>(ready["pid"])));
}

TEST_F(RoutingFixtureProcessTest, ThreeMinutesOfTheMacsUptimeCloseIt) {
  start();
  ASSERT_TRUE(stateBecomes("ready"));
  ASSERT_EQ(command({"clock", "advance", "181s"}).exit, 0);
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(state()["state"], "closed");
}

}  // namespace
}  // namespace tw::testing
