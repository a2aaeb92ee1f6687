#include "geometry/keyboard_snap.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "base/rounding.hpp"
#include "geometry/collision_resolver.hpp"

namespace tw {

namespace {

// Distances this small are no movement at all.
constexpr double kSnapEpsilon = 1e-6;

// The frame's minimum edge, centre and maximum edge on the nudge axis.
std::array<double, 3> snapStops(const Frame& f, bool horizontal) {
  if (horizontal) return {f.x, f.midX(), f.maxX()};
  return {f.y, f.midY(), f.maxY()};
}

std::vector<Frame> translated(const std::vector<Frame>& frames, double dx, double dy) {
  std::vector<Frame> out;
  out.reserve(frames.size());
  for (const auto& f : frames) out.push_back(f.offset(dx, dy));
  return out;
}

bool overlapsAny(const std::vector<Frame>& moving, const std::vector<Frame>& fixed) {
  for (const auto& m : moving) {
    for (const auto& f : fixed) {
      if (CollisionResolver::overlaps(m, f)) return true;
    }
  }
  return false;
}

}  // namespace

Size KeyboardSnap::translation(const std::vector<Frame>& moving, const std::vector<Frame>& fixed, double dx, double dy,
                               double tolerance) {
  if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0) == (dy == 0) || moving.empty() || fixed.empty()) {
    return {dx, dy};
  }
  const bool horizontal = dy == 0;
  const double step = horizontal ? dx : dy;
  const double sign = step > 0 ? 1 : -1;
  const double limit = std::max(tolerance, 0.0) + std::abs(step) + kSnapEpsilon;
  const auto along = [horizontal](double distance) {
    return horizontal ? Size{distance, 0} : Size{0, distance};
  };

  // Whole-point distances, in the nudge's direction, at which an edge or
  // centre of a moving frame meets one of a fixed frame.
  std::set<double> candidates;
  for (const auto& m : moving) {
    for (const auto& f : fixed) {
      for (const double from : snapStops(m, horizontal)) {
        for (const double to : snapStops(f, horizontal)) {
          const double ahead = sign * (to - from);
          const double rounded = roundHalfAwayFromZero(ahead);
          if (ahead > kSnapEpsilon && ahead <= limit && rounded <= limit && rounded > kSnapEpsilon) {
            candidates.insert(rounded);
          }
        }
      }
    }
  }
  for (const double distance : candidates) {
    const Size shift = along(sign * distance);
    if (!overlapsAny(translated(moving, shift.width, shift.height), fixed)) return shift;
  }

  const Size correction = CollisionResolver::correction(translated(moving, dx, dy), fixed, horizontal ? "x" : "y");
  const double pushed = step + (horizontal ? correction.width : correction.height);
  if (sign * pushed >= 0 && sign * pushed <= limit) return along(pushed);
  return {0, 0};
}

}  // namespace tw
