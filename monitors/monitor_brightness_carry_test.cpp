#include "monitors/monitor_brightness_carry.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(MonitorBrightnessCarryTest, HandsOnTheLastRemainderOnce) {
  MonitorBrightnessCarry carry;
  EXPECT_EQ(carry.takeTransition("A"), (MonitorBrightnessCarry::Value{0, std::nullopt}));
  carry.record("A", 0.1, 5.0);
  carry.record("A", -0.2, std::nullopt);
  carry.record("B", 0.3, 7.0);
  EXPECT_EQ(carry.takeTransition("A"), (MonitorBrightnessCarry::Value{-0.2, std::nullopt}));
  EXPECT_EQ(carry.take("A"), 0);
  EXPECT_EQ(carry.take("B"), 0.3);
  EXPECT_TRUE(carry.pending().empty());

  carry.record("A", 0.1, 1.0);
  carry.discard("A");
  carry.record("B", 0.1, 1.0);
  carry.reset();
  EXPECT_TRUE(carry.pending().empty());
}

}  // namespace
}  // namespace tw
