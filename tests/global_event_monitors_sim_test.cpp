// Global mouse-down monitors on a simulated Mac: clicks injected with
// `tarnwick-sim input click` reach every monitor that watches their type.

#include <gtest/gtest.h>

#include <vector>

#include "platform/mac/input/event_taps.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/input/sim_global_event_monitors.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

constexpr uint64_t kLeftDown = uint64_t{1} << platform::tap_event::leftMouseDown;

class GlobalEventMonitorsSimTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
  }
  platform::sim::CommandResult sim(std::vector<std::string> words) {
    words.push_back("--home");
    words.push_back(mac_.home());
    return platform::sim::runCommand(words);
  }
  size_t registered() const { return platform::sim::readInput(home_).value("globalMonitors", json::Json::array()).size(); }

  SimulatedMac mac_;
  platform::sim::SimHome home_{mac_.home()};
  platform::sim::SimGlobalEventMonitors monitors_{home_};
};

TEST_F(GlobalEventMonitorsSimTest, AClickReachesTheMonitorsOfItsTypeWithItsUptime) {
  std::vector<platform::GlobalMouseEvent> seen;
  std::vector<platform::GlobalMouseEvent> keysOnly;
  auto monitor = monitors_.add(kLeftDown, [&](const platform::GlobalMouseEvent& event) { seen.push_back(event); });
  auto other = monitors_.add(uint64_t{1} << platform::tap_event::keyDown,
                             [&](const platform::GlobalMouseEvent& event) { keysOnly.push_back(event); });
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(other);
  EXPECT_EQ(registered(), 2u);

  ASSERT_EQ(sim({"clock", "advance", "2s"}).exit, 0);
  const double uptime = std::chrono::duration<double>(platform::sim::SimClock(home_).uptime()).count();
  ASSERT_EQ(sim({"input", "click"}).exit, 0);
  ASSERT_TRUE(spinUntil([&] { return !seen.empty(); }));
  drain();
  ASSERT_EQ(seen.size(), 1u);  // the mouse-down, not the mouse-up
  EXPECT_EQ(seen[0].type, platform::tap_event::leftMouseDown);
  EXPECT_NEAR(seen[0].timestamp, uptime, 1.0);
  EXPECT_TRUE(keysOnly.empty());

  // A removed monitor hears nothing more and leaves no registration behind.
  monitor.reset();
  EXPECT_EQ(registered(), 1u);
  ASSERT_EQ(sim({"input", "click"}).exit, 0);
  ASSERT_EQ(sim({"input", "key", "a"}).exit, 0);
  ASSERT_TRUE(spinUntil([&] { return !keysOnly.empty(); }));
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(GlobalEventMonitorsSimTest, AHandlerMayRemoveItsOwnMonitor) {
  std::unique_ptr<platform::GlobalEventMonitor> monitor;
  int calls = 0;
  monitor = monitors_.add(kLeftDown, [&](const platform::GlobalMouseEvent&) {
    ++calls;
    monitor.reset();
  });
  ASSERT_TRUE(monitor);
  ASSERT_EQ(sim({"input", "click"}).exit, 0);
  ASSERT_EQ(sim({"input", "click"}).exit, 0);
  ASSERT_TRUE(spinUntil([&] { return calls > 0; }));
  drain();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(registered(), 0u);
}

TEST_F(GlobalEventMonitorsSimTest, NoMacNoMonitor) {
  platform::sim::SimGlobalEventMonitors none(std::nullopt);
  EXPECT_FALSE(none.add(kLeftDown, [](const platform::GlobalMouseEvent&) {}));
}

}  // namespace
}  // namespace tw::testing
