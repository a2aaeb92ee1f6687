#include "routing/geometry/routing_gesture_lifecycle.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

using Lifecycle = RoutingGestureLifecycle;

Lifecycle dragging() {
  Lifecycle lifecycle;
  EXPECT_TRUE(lifecycle.begin());
  return lifecycle;
}

Lifecycle draining(double now) {
  Lifecycle lifecycle = dragging();
  lifecycle.requestStop(now, false);
  return lifecycle;
}

bool isStopped(const Lifecycle& lifecycle) { return lifecycle.phase() == Lifecycle::Phase(Lifecycle::Stopped{}); }

TEST(RoutingGestureLifecycle, BeginsOneGestureAtATime) {
  Lifecycle lifecycle;
  EXPECT_FALSE(lifecycle.ownsPress());
  EXPECT_TRUE(lifecycle.begin());
  EXPECT_FALSE(lifecycle.begin());
  EXPECT_EQ(lifecycle.phase(), Lifecycle::Phase(Lifecycle::Dragging{}));
  EXPECT_TRUE(lifecycle.ownsPress());
  EXPECT_TRUE(lifecycle.release());
  EXPECT_EQ(lifecycle.phase(), Lifecycle::Phase(Lifecycle::Idle{}));
  EXPECT_FALSE(lifecycle.release());
}

TEST(RoutingGestureLifecycle, LetsAHeldPressDrainUntilReleasedOrTwoSecondsPass) {
  Lifecycle lifecycle = draining(100);
  EXPECT_EQ(lifecycle.phase(), Lifecycle::Phase(Lifecycle::Draining{102}));
  EXPECT_TRUE(lifecycle.ownsPress());
  lifecycle.poll(101, true);
  EXPECT_EQ(lifecycle.phase(), Lifecycle::Phase(Lifecycle::Draining{102}));
  // The first deadline stands.
  lifecycle.requestStop(101, false);
  EXPECT_EQ(lifecycle.phase(), Lifecycle::Phase(Lifecycle::Draining{102}));
  EXPECT_FALSE(lifecycle.begin());

  Lifecycle timedOut = draining(100);
  timedOut.poll(102, true);
  EXPECT_TRUE(isStopped(timedOut));
  Lifecycle letGo = draining(100);
  letGo.poll(101, false);
  EXPECT_TRUE(isStopped(letGo));
  Lifecycle released = draining(100);
  EXPECT_TRUE(released.release());
  EXPECT_TRUE(isStopped(released));
  EXPECT_FALSE(released.ownsPress());
  Lifecycle emergency = draining(100);
  emergency.requestStop(100.5, true);
  EXPECT_TRUE(isStopped(emergency));
}

TEST(RoutingGestureLifecycle, StopsAtOnceWithoutAPressAndStaysStopped) {
  for (const bool emergency : {false, true}) {
    Lifecycle idle;
    idle.requestStop(5, emergency);
    EXPECT_TRUE(isStopped(idle));
  }
  Lifecycle pressed = dragging();
  pressed.requestStop(5, true);
  EXPECT_TRUE(isStopped(pressed));
  Lifecycle stopped;
  stopped.requestStop(5, false);
  EXPECT_FALSE(stopped.begin());
  EXPECT_FALSE(stopped.release());
  stopped.requestStop(6, false);
  stopped.poll(7, false);
  EXPECT_TRUE(isStopped(stopped));
  EXPECT_FALSE(stopped.ownsPress());
}

}  // namespace
}  // namespace tw
