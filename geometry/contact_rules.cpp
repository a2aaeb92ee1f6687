#include "geometry/contact_rules.hpp"

#include <algorithm>
#include <cmath>

#include "geometry/planner.hpp"

namespace tw::ApplyLayout {
namespace {

constexpr double kMinimumTolerance = 1e-9;

bool sideBySide(const Frame& a, const Frame& b) { return nearlyEqual(a.maxX(), b.x) || nearlyEqual(b.maxX(), a.x); }

bool stacked(const Frame& a, const Frame& b) { return nearlyEqual(a.maxY(), b.y) || nearlyEqual(b.maxY(), a.y); }

template <class Predicate>
bool anyOf(int i, const std::vector<int>& others, const std::vector<Screen>& screens, Predicate predicate) {
  const Frame& frame = screens[i].frame;
  return std::any_of(others.begin(), others.end(), [&](int k) { return predicate(frame, screens[k].frame); });
}

}  // namespace

double geometryTolerance(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return kMinimumTolerance;
  const double m = std::max(std::abs(a), std::abs(b));
  // Below 2^20 eight units in the last place stay under the minimum, so the
  // common case skips the exponent arithmetic (this sits on every search's hot path).
  if (m < 1048576.0 || std::fpclassify(m) != FP_NORMAL) return kMinimumTolerance;
  // Eight units in the last place of m: 8 × 2^(E − 52) with 2^E ≤ m < 2^(E+1).
  return std::max(kMinimumTolerance, std::ldexp(8.0, std::ilogb(m) - 52));
}

bool nearlyEqual(double a, double b) { return std::abs(a - b) <= geometryTolerance(a, b); }

bool positiveInterval(double lower, double upper) {
  return lower < upper && std::abs(lower - upper) > geometryTolerance(lower, upper);
}

bool overlapsBeyondTolerance(const Frame& a, const Frame& b) {
  return positiveInterval(std::max(a.x, b.x), std::min(a.maxX(), b.maxX())) &&
         positiveInterval(std::max(a.y, b.y), std::min(a.maxY(), b.maxY()));
}

bool touches(const Frame& a, const Frame& b) {
  if (sideBySide(a, b) && positiveInterval(std::max(a.y, b.y), std::min(a.maxY(), b.maxY()))) return true;
  if (stacked(a, b)) return positiveInterval(std::max(a.x, b.x), std::min(a.maxX(), b.maxX()));
  return false;
}

bool usableContact(const Frame& a, const Frame& b, double fraction) {
  if (!touches(a, b)) return false;
  if (sideBySide(a, b)) {
    const double shared = std::min(a.maxY(), b.maxY()) - std::max(a.y, b.y);
    return fraction * std::min(a.height, b.height) <= shared;
  }
  const double shared = std::min(a.maxX(), b.maxX()) - std::max(a.x, b.x);
  return fraction * std::min(a.width, b.width) <= shared;
}

bool inContact(const Frame& a, const Frame& b) { return touches(a, b) && Planner::contact(a, b).has_value(); }

bool touchesAny(int i, const std::vector<int>& others, const std::vector<Screen>& screens) {
  return anyOf(i, others, screens, touches);
}

bool inContactWithAny(int i, const std::vector<int>& others, const std::vector<Screen>& screens) {
  return anyOf(i, others, screens, inContact);
}

}  // namespace tw::ApplyLayout
