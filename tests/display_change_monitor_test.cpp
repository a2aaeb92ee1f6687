// The display change monitor against the simulated Mac: a person changes the
// displays with `tarnwick-sim`, in another process, and the monitor hears of
// it through the Mac's reconfiguration callbacks.

#include <gtest/gtest.h>

#include <vector>

#include "observation/native_display_change_monitor.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/displays/sim_display_reconfiguration.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

using platform::DisplayChangeFlag::added;
using platform::DisplayChangeFlag::removed;

class DisplayChangeMonitorOnASimulatedMac : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    monitor_.changed = [this](uint32_t flags) { changes_.push_back(flags); };
  }

  testing::TestApplication app_;
  testing::SimulatedMac mac_;
  platform::sim::SimDisplayReconfiguration display_{platform::sim::SimHome(mac_.home())};
  platform::ManualClock clock_;
  NativeDisplayChangeMonitor monitor_{
      [this](platform::DisplayReconfigurationCallback cb, void* user) { return display_.registerCallback(cb, user); },
      [this](platform::DisplayReconfigurationCallback cb, void* user) { return display_.removeCallback(cb, user); },
      clock_};
  std::vector<uint32_t> changes_;
};

TEST_F(DisplayChangeMonitorOnASimulatedMac, AnAddedDisplayIsOneChangeWithTheAddFlag) {
  ASSERT_TRUE(monitor_.start());
  const auto add = mac_.sim({"display", "add", "--external", "--json"});
  ASSERT_EQ(add.exit, 0) << add.err;
  ASSERT_TRUE(testing::spinUntil([&] { return !changes_.empty(); }));

  // Announcements arrive in order: once the next change is heard, anything
  // more of the first would have come.
  const auto number = json::parse(add.out).value()["number"].get<int>();
  ASSERT_EQ(mac_.sim({"display", "unplug", QString::number(number)}).exit, 0);
  ASSERT_TRUE(testing::spinUntil([&] { return changes_.size() >= 2; }));
  EXPECT_EQ(changes_, (std::vector<uint32_t>{added, removed}));
}

TEST_F(DisplayChangeMonitorOnASimulatedMac, ARegistrationFaultFailsTheStart) {
  const auto fault =
      mac_.sim({"fault", "add", "api:displayReconfiguration.register", "--status", "1001", "--count", "1"});
  ASSERT_EQ(fault.exit, 0) << fault.err;
  EXPECT_FALSE(monitor_.start());
  EXPECT_TRUE(monitor_.start());  // the fault was counted once
}

}  // namespace
}  // namespace tw
