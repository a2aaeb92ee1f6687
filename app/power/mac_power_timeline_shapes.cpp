#include "app/power/mac_power_timeline_shapes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "app/power/mac_power_text.hpp"
#include "app/power/mac_power_timeline.hpp"
#include "app/power/mac_power_timeline_animator.hpp"
#include "bundle/app_text.hpp"

namespace tw {
namespace {

constexpr double kWedgeDegrees = 180 / std::numbers::pi;

Point wedgeMinus(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point wedgeAlong(Point from, Point direction, double distance) {
  return {from.x + direction.x * distance, from.y + direction.y * distance};
}
Point wedgeUnit(Point v) {
  const double length = std::hypot(v.x, v.y);
  return length > 0 ? Point{v.x / length, v.y / length} : Point{};
}
// The angle of `p` seen from `center`, counter-clockwise on screen.
double wedgeScreenAngle(Point center, Point p) { return std::atan2(center.y - p.y, p.x - center.x) * kWedgeDegrees; }

// The arc-to rule: the circle of `radius` tangent to the line from `current`
// to `corner` and to the line from `corner` to `next`. When the three
// points lie on one line there is no circle, and the corner stays sharp.
MacPowerTimelineWedge::Corner wedgeTangentArc(Point current, Point corner, Point next, double radius) {
  MacPowerTimelineWedge::Corner out{corner, corner, corner, corner, 0, 0, 0};
  const Point u = wedgeUnit(wedgeMinus(current, corner));
  const Point v = wedgeUnit(wedgeMinus(next, corner));
  const double cosine = std::clamp(u.x * v.x + u.y * v.y, -1.0, 1.0);
  const double angle = std::acos(cosine);  // between the two edges
  if (radius <= 0 || angle < 1e-9 || std::numbers::pi - angle < 1e-9) return out;
  const double tangent = radius / std::tan(angle / 2);
  out.from = wedgeAlong(corner, u, tangent);
  out.to = wedgeAlong(corner, v, tangent);
  out.center = wedgeAlong(corner, wedgeUnit(Point{u.x + v.x, u.y + v.y}), radius / std::sin(angle / 2));
  out.radius = radius;
  out.startAngle = wedgeScreenAngle(out.center, out.from);
  double sweep = wedgeScreenAngle(out.center, out.to) - out.startAngle;
  while (sweep > 180) sweep -= 360;
  while (sweep <= -180) sweep += 360;
  out.sweep = sweep;
  return out;
}

}  // namespace

double MacPowerTimelineWedge::cornerRadius(double width, double height) {
  return std::min(0.15 * std::min(width, height), 1.8);
}

std::optional<MacPowerTimelineWedge::Outline> MacPowerTimelineWedge::path(const Frame& rect) const {
  // Also refuses a size that is not a number.
  if (!(rect.width > 0) || !(rect.height > 0)) return std::nullopt;
  const double midX = rect.x + rect.width / 2;
  const Point p1 = pointsDown ? Point{rect.x, rect.y} : Point{rect.x, rect.maxY()};
  const Point p2 = pointsDown ? Point{rect.maxX(), rect.y} : Point{rect.maxX(), rect.maxY()};
  const Point p3 = pointsDown ? Point{midX, rect.maxY()} : Point{midX, rect.y};
  const double r = cornerRadius(rect.width, rect.height);
  Outline outline;
  outline.start = {(p3.x + p1.x) / 2, (p3.y + p1.y) / 2};
  outline.corners[0] = wedgeTangentArc(outline.start, p1, p2, r);
  outline.corners[1] = wedgeTangentArc(outline.corners[0].to, p2, p3, r);
  outline.corners[2] = wedgeTangentArc(outline.corners[1].to, p3, p1, r);
  return outline;
}

Point MacPowerLockHoverLayout::anchor(double containerWidth, double timeWidth, double deadlinePosition,
                                      bool mirrored, bool beyond) {
  const double y = MacPowerTimelineLayout::railY;
  if (beyond) return {mirrored ? columnInset : containerWidth - columnInset, y};
  // NaN fails the comparison and counts as below the timed part.
  const double x0 = deadlinePosition >= 0 ? std::min(deadlinePosition, timeWidth) : (timeWidth > 0 ? 0 : timeWidth);
  return {mirrored ? containerWidth - sideInset - x0 : sideInset + x0, y};
}

Frame MacPowerLockHoverLayout::hitRect(Point anchor, bool beyond) {
  // The column's whole width; the tick's frame is 12 wide, the target 14.
  if (beyond) return {anchor.x - 32, anchor.y - 16, 64, 32};
  return {anchor.x - 7, anchor.y - 9, 14, 18};
}

Point MacPowerLockIndicatorContent::bubbleCenterFor(double anchorX, double containerWidth,
                                                    const MacPowerSettingsDraft& state) {
  const double lock = static_cast<double>(state.locksAt().value_or(0));
  const auto distance = [lock](const std::optional<int64_t>& time) {
    return time ? std::abs(static_cast<double>(*time) - lock) : std::numeric_limits<double>::infinity();
  };
  const double x = std::min(std::max(anchorX, bubbleInset), containerWidth - bubbleInset);
  const bool below = distance(state.screenSaverAfter) < distance(state.displayOffAfter);
  return {x, below ? 88.0 : 32.0};
}

MacPowerLockIndicatorContent MacPowerLockIndicatorContent::make(const MacPowerSettingsDraft& state,
                                                                double containerWidth, double timeWidth,
                                                                double deadlinePosition, bool mirrored,
                                                                bool available, bool hovered) {
  MacPowerLockIndicatorContent out;
  const auto locksAt = state.locksAt();
  out.lock = locksAt.value_or(0);
  out.beyond = MacPowerTimeline::maximum < out.lock;
  out.anchor = MacPowerLockHoverLayout::anchor(containerWidth, timeWidth, deadlinePosition, mirrored, out.beyond);
  out.drawn = available && locksAt.has_value();
  out.bubbleShown = out.drawn && hovered && !out.beyond;
  out.bubbleCenter = bubbleCenterFor(out.anchor.x, containerWidth, state);
  out.title = MacPowerText::title(MacPowerField::lock);
  out.duration = MacPowerText::duration(out.lock);
  if (!available)
    out.accessibilityValue = MacPowerText::string("Unavailable");
  else if (!locksAt)
    out.accessibilityValue = MacPowerText::string("Manually only");
  else
    out.accessibilityValue = AppText::formatted(MacPowerText::string("After %@"), {out.duration});
  return out;
}

}  // namespace tw
