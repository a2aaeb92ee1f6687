#include "geometry/collision_resolver.hpp"

#include <algorithm>
#include <limits>

namespace tw {
namespace {

constexpr double kSlack = 0.01;

// Written as "far edge beyond near edge plus slack" rather than "overlap above
// slack": an overlap of exactly 0.01 typed in decimal (99.99 against 100) then
// stays within the slack instead of tipping over it by a rounding error.
bool overlapsAlong(double aMin, double aMax, double bMin, double bMax) {
  return std::min(aMax, bMax) > std::max(aMin, bMin) + kSlack;
}

bool anyOverlap(const std::vector<Frame>& moving, const std::vector<Frame>& fixed, double dx,
                double dy) {
  for (const Frame& m : moving) {
    const Frame shifted = m.offset(dx, dy);
    for (const Frame& f : fixed) {
      if (CollisionResolver::overlaps(shifted, f)) return true;
    }
  }
  return false;
}

void addOnce(std::vector<double>& values, double value) {
  if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
}

}  // namespace

bool CollisionResolver::overlaps(const Frame& a, const Frame& b) {
  return overlapsAlong(a.x, a.maxX(), b.x, b.maxX()) && overlapsAlong(a.y, a.maxY(), b.y, b.maxY());
}

Size CollisionResolver::correction(const std::vector<Frame>& moving,
                                   const std::vector<Frame>& fixed,
                                   std::optional<std::string_view> axis) {
  if (!anyOverlap(moving, fixed, 0, 0)) return {};

  const bool horizontal = axis != "y";
  const bool vertical = axis != "x";
  std::vector<double> xs{0};
  std::vector<double> ys{0};
  for (const Frame& m : moving) {
    for (const Frame& f : fixed) {
      if (horizontal) {
        addOnce(xs, f.x - m.maxX());
        addOnce(xs, f.maxX() - m.x);
      }
      if (vertical) {
        addOnce(ys, f.y - m.maxY());
        addOnce(ys, f.maxY() - m.y);
      }
    }
  }

  // The cost filter comes first so that only a strictly shorter candidate pays
  // for the overlap scan; this also keeps the first of equally short shifts.
  Size best;
  double bestCost = std::numeric_limits<double>::infinity();
  for (double dx : xs) {
    for (double dy : ys) {
      const double cost = dx * dx + dy * dy;
      if (!(cost < bestCost) || anyOverlap(moving, fixed, dx, dy)) continue;
      best = {dx, dy};
      bestCost = cost;
    }
  }
  return best;
}

}  // namespace tw
