#include "app/power/mac_power_timeline_shapes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/power/testing_power_draft.hpp"

namespace tw {
namespace {

constexpr double kShapesNaN = std::numeric_limits<double>::quiet_NaN();

// The distance of `p` from the line through `a` and `b`.
double wedgeOffLine(Point p, Point a, Point b) {
  return std::abs((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / std::hypot(b.x - a.x, b.y - a.y);
}
double wedgeDistance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(MacPowerTimelineWedge, EmptyWithoutAreaAndRadiusFromTheSmallerSideCapped) {
  const MacPowerTimelineWedge wedge;
  EXPECT_FALSE(wedge.path({0, 0, 0, 10}));
  EXPECT_FALSE(wedge.path({0, 0, 10, 0}));
  EXPECT_FALSE(wedge.path({0, 0, -4, 10}));
  EXPECT_FALSE(wedge.path({0, 0, kShapesNaN, 10}));
  const struct {
    double width, height, radius;
  } cases[] = {{20, 10, 1.5}, {40, 40, 1.8}, {20, 2, 0.3}, {120, 50, 1.8}};
  for (const auto& c : cases) {
    const auto outline = wedge.path({0, 0, c.width, c.height});
    ASSERT_TRUE(outline);
    for (const auto& corner : outline->corners) EXPECT_DOUBLE_EQ(corner.radius, c.radius) << c.width << "x" << c.height;
  }
}

// Every arc touches both edges of its corner at its radius, runs the short
// way, and the corners come in the order base, base, apex.
TEST(MacPowerTimelineWedge, CornersFollowTheArcToRule) {
  const struct {
    bool pointsDown;
    Frame rect;
  } cases[] = {{true, {10, 20, 20, 10}}, {false, {10, 20, 20, 10}}, {true, {0, 0, 20, 2}}, {false, {0, 0, 40, 40}}};
  for (const auto& c : cases) {
    const auto outline = MacPowerTimelineWedge{c.pointsDown}.path(c.rect);
    ASSERT_TRUE(outline);
    const double base = c.pointsDown ? c.rect.y : c.rect.maxY();
    const double apex = c.pointsDown ? c.rect.maxY() : c.rect.y;
    const Point p[] = {{c.rect.x, base}, {c.rect.maxX(), base}, {c.rect.x + c.rect.width / 2, apex}};
    EXPECT_DOUBLE_EQ(outline->start.x, (p[0].x + p[2].x) / 2);
    EXPECT_DOUBLE_EQ(outline->start.y, (p[0].y + p[2].y) / 2);
    for (int i = 0; i < 3; ++i) {
      const auto& corner = outline->corners[i];
      const Point previous = p[(i + 2) % 3], next = p[(i + 1) % 3];
      EXPECT_EQ(corner.corner, p[i]);
      EXPECT_NEAR(wedgeOffLine(corner.from, previous, p[i]), 0, 1e-9);
      EXPECT_NEAR(wedgeOffLine(corner.to, p[i], next), 0, 1e-9);
      EXPECT_NEAR(wedgeDistance(corner.center, corner.from), corner.radius, 1e-9);
      EXPECT_NEAR(wedgeDistance(corner.center, corner.to), corner.radius, 1e-9);
      EXPECT_NEAR(wedgeOffLine(corner.center, previous, p[i]), corner.radius, 1e-9);
      EXPECT_NEAR(wedgeOffLine(corner.center, p[i], next), corner.radius, 1e-9);
      EXPECT_GT(std::abs(corner.sweep), 0);
      EXPECT_LT(std::abs(corner.sweep), 180);
      // The arc ends where it should.
      const double end = (corner.startAngle + corner.sweep) * std::acos(-1.0) / 180;
      EXPECT_NEAR(corner.center.x + corner.radius * std::cos(end), corner.to.x, 1e-9);
      EXPECT_NEAR(corner.center.y - corner.radius * std::sin(end), corner.to.y, 1e-9);
    }
    // The apex arc lies inside the triangle, on its axis.
    const auto& tip = outline->corners[2];
    EXPECT_NEAR(tip.center.x, c.rect.x + c.rect.width / 2, 1e-9);
    EXPECT_TRUE(c.pointsDown ? tip.center.y < apex : tip.center.y > apex);
  }
}

TEST(MacPowerHandleHitArea, CentresAroundTheRail) {
  EXPECT_EQ(MacPowerHandleHitArea::height, 50);
  EXPECT_EQ(60 + MacPowerHandleHitArea::centerOffset(true), 33);
  EXPECT_EQ(60 + MacPowerHandleHitArea::centerOffset(false), 87);
}

TEST(MacPowerLockHoverLayout, AnchorClampsMirrorsAndStandsAtTheEndWhenBeyond) {
  const struct {
    double width, time, deadline;
    bool mirrored, beyond;
    double x;
  } cases[] = {
      {1108, 920, 460, false, false, 540},  {1108, 920, 460, true, false, 568},
      {1108, 920, -5, false, false, 80},    {1108, 920, -5, true, false, 1028},
      {1108, 920, kShapesNaN, false, false, 80}, {1108, 920, kShapesNaN, true, false, 1028},
      {1108, 920, 2000, false, false, 1000}, {1108, 920, 2000, true, false, 108},
      {1108, 920, 460, false, true, 1074},  {1108, 920, 460, true, true, 34},
      {100, -60, -1, false, false, 20},     {100, -60, 5, false, false, 20},
  };
  for (const auto& c : cases) {
    const Point anchor = MacPowerLockHoverLayout::anchor(c.width, c.time, c.deadline, c.mirrored, c.beyond);
    EXPECT_DOUBLE_EQ(anchor.x, c.x) << c.width << " " << c.time << " " << c.deadline << " " << c.mirrored;
    EXPECT_DOUBLE_EQ(anchor.y, 60);
  }
}

TEST(MacPowerLockHoverLayout, HitRectOfTickAndColumn) {
  const Frame tick = MacPowerLockHoverLayout::hitRect({540, 60}, false);
  EXPECT_EQ((Frame{533, 51, 14, 18}), tick);
  const Frame column = MacPowerLockHoverLayout::hitRect({1074, 60}, true);
  EXPECT_EQ((Frame{1042, 44, 64, 32}), column);
}

TEST(MacPowerLockIndicatorContent, BubblePlacement) {
  using testing::powerDraft;
  const struct {
    double anchorX, width;
    MacPowerSettingsDraft state;
    Point center;
  } cases[] = {
      {540, 1108, powerDraft(300, 600, 60), {540, 88}},
      {80, 100, powerDraft(300, 600, 60), {36, 88}},
      {20, 1108, powerDraft(300, 300, 60), {64, 32}},
      {1100, 1108, powerDraft(std::nullopt, 600, 60), {1044, 32}},
      {300, 1108, powerDraft(300, std::nullopt, 60), {300, 88}},
      {300, 1108, powerDraft(std::nullopt, std::nullopt, 60), {300, 32}},
  };
  for (const auto& c : cases) {
    const Point center = MacPowerLockIndicatorContent::bubbleCenterFor(c.anchorX, c.width, c.state);
    EXPECT_EQ(c.center, center) << c.anchorX << " in " << c.width << ": " << center.x << ", " << center.y;
  }
}

TEST(MacPowerLockIndicatorContent, WhatIsDrawnAndRead) {
  using testing::powerDraft;
  const struct {
    MacPowerSettingsDraft state;
    bool available, hovered;
    bool drawn, beyond, bubble;
    double x;
    const char* value;
  } cases[] = {
      {powerDraft(7200, std::nullopt, 14400), true, true, true, true, false, 1074, "After 6 hr"},
      {powerDraft(7200, std::nullopt, 3600), true, true, true, false, true, 540, "After 3 hr"},
      {powerDraft(7200, std::nullopt, 3600), true, false, true, false, false, 540, "After 3 hr"},
      {powerDraft(300, 600, 60), false, true, false, false, false, 540, "Unavailable"},
      {powerDraft(300, 600, std::nullopt), true, true, false, false, false, 540, "Manually only"},
      {powerDraft(300, 600, 60), true, false, true, false, false, 540, "After 6 min"},
  };
  for (const auto& c : cases) {
    const auto content = MacPowerLockIndicatorContent::make(c.state, 1108, 920, 460, false, c.available, c.hovered);
    EXPECT_EQ(content.drawn, c.drawn) << c.value;
    EXPECT_EQ(content.beyond, c.beyond) << c.value;
    EXPECT_EQ(content.bubbleShown, c.bubble) << c.value;
    EXPECT_DOUBLE_EQ(content.anchor.x, c.x) << c.value;
    EXPECT_EQ(content.accessibilityValue, c.value);
    EXPECT_EQ(content.title, "Lock Mac");
  }
  const auto beyond = MacPowerLockIndicatorContent::make(powerDraft(7200, std::nullopt, 14400), 1108, 920, 460,
                                                         false, true, false);
  EXPECT_EQ(beyond.lock, 21600);
  EXPECT_EQ(beyond.duration, "6 hr");
}

}  // namespace
}  // namespace tw
