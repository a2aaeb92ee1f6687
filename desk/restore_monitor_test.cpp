#include "desk/restore_monitor.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

Date restoreAt(double seconds) { return Date{760'000'000 + seconds}; }

TEST(RestoreMonitorTest, RestoresOnlyAfterTheSameConfigurationHeldStillForFourSeconds) {
  RestoreMonitor monitor;
  EXPECT_FALSE(monitor.shouldRestore("A", true, restoreAt(0)));  // starts the clock
  EXPECT_EQ(monitor.stableSince, restoreAt(0));
  EXPECT_FALSE(monitor.shouldRestore("A", true, restoreAt(3.9)));
  EXPECT_FALSE(monitor.shouldRestore("A", false, restoreAt(100)));
  EXPECT_TRUE(monitor.shouldRestore("A", true, restoreAt(4)));

  // A new configuration starts over.
  EXPECT_FALSE(monitor.shouldRestore("B", true, restoreAt(10)));
  EXPECT_TRUE(monitor.shouldRestore("B", true, restoreAt(14)));
}

TEST(RestoreMonitorTest, FailuresBackOffToAMinuteAndASuccessResets) {
  RestoreMonitor monitor;
  const double expectedDelays[] = {4, 8, 16, 32, 60, 60};
  for (double delay : expectedDelays) {
    monitor.attempted(false, restoreAt(0));
    EXPECT_EQ(monitor.nextAttempt, restoreAt(delay));
  }
  EXPECT_EQ(monitor.failures, 5);
  monitor.attempted(true, restoreAt(0));
  EXPECT_EQ(monitor.failures, 0);
  EXPECT_EQ(monitor.nextAttempt, restoreAt(4));

  // The back-off outlives a change of configuration.
  monitor.shouldRestore("A", true, restoreAt(90));
  monitor.attempted(false, restoreAt(100));
  monitor.attempted(false, restoreAt(100));  // no try before 108
  EXPECT_FALSE(monitor.shouldRestore("B", true, restoreAt(100)));
  EXPECT_FALSE(monitor.shouldRestore("B", true, restoreAt(104)));
  EXPECT_TRUE(monitor.shouldRestore("B", true, restoreAt(108)));
}

}  // namespace
}  // namespace tw
