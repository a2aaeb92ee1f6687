// The drag's pure geometry: faces, contacts and the sweep test.
#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/contact_alignment_drag.hpp"

namespace tw {
namespace {

constexpr double kTouch = 1e-7;
constexpr double kEarlyEntry = 1e-9;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// When, as fractions of a movement by `d`, the interval [mMin, mMax] starts and
// stops overlapping [tMin, tMax]. Without movement the overlap is either always
// (already overlapping) or never.
struct Window {
  double entry;
  double exit;
};

Window sweepAxis(double mMin, double mMax, double tMin, double tMax, double d) {
  if (d != 0) {
    const double a = (tMin - mMax) / d;
    const double b = (tMax - mMin) / d;
    return {std::min(a, b), std::max(a, b)};
  }
  if (tMin < mMax && mMin < tMax) return {-kInfinity, kInfinity};
  return {kInfinity, -kInfinity};
}

}  // namespace

std::vector<ContactAlignmentDrag::Face> ContactAlignmentDrag::faces(const Frame& moving,
                                                                    const Frame& fixed) {
  std::vector<Face> found;
  const double vertical = std::min(moving.maxY(), fixed.maxY()) - std::max(moving.y, fixed.y);
  if (vertical > kTouch) {
    if (std::abs(moving.x - fixed.maxX()) < kTouch) found.push_back({true, true});
    if (std::abs(moving.maxX() - fixed.x) < kTouch) found.push_back({true, false});
  }
  const double horizontal = std::min(moving.maxX(), fixed.maxX()) - std::max(moving.x, fixed.x);
  if (horizontal > kTouch) {
    if (std::abs(moving.y - fixed.maxY()) < kTouch) found.push_back({false, true});
    if (std::abs(moving.maxY() - fixed.y) < kTouch) found.push_back({false, false});
  }
  return found;
}

std::vector<ContactAlignmentDrag::Contact> ContactAlignmentDrag::contacts(const Frames& frames,
                                                                          const Frames& fixed) {
  std::vector<Contact> found;
  for (size_t i = 0; i < frames.size(); ++i) {
    for (size_t j = 0; j < fixed.size(); ++j) {
      for (const Face& face : faces(frames[i], fixed[j])) {
        found.push_back({static_cast<int64_t>(i), static_cast<int64_t>(j), face});
      }
    }
  }
  return found;
}

// Pairs that already overlap never report a hit (their entry is not finite),
// and neither does a zero movement. A corner reached on both axes at once
// counts as an x contact.
std::optional<ContactAlignmentDrag::Hit> ContactAlignmentDrag::hit(const Frames& moving,
                                                                   const Frames& fixed,
                                                                   Size delta) {
  std::optional<Hit> first;
  double firstEntry = kInfinity;
  for (size_t i = 0; i < moving.size(); ++i) {
    const Frame& m = moving[i];
    for (size_t j = 0; j < fixed.size(); ++j) {
      const Frame& t = fixed[j];
      const Window x = sweepAxis(m.x, m.maxX(), t.x, t.maxX(), delta.width);
      const Window y = sweepAxis(m.y, m.maxY(), t.y, t.maxY(), delta.height);
      const double entry = std::max(x.entry, y.entry);
      const double exit = std::min(x.exit, y.exit);
      const bool candidate = exit > 0 && entry < exit && entry <= 1 && entry >= -kEarlyEntry &&
                             std::isfinite(entry);
      // Strictly earlier only: on a tie the first pair in scan order stays.
      if (!candidate || !(entry < firstEntry)) continue;
      const bool horizontalNormal = x.entry >= y.entry;
      const bool positive = horizontalNormal ? delta.width < 0 : delta.height < 0;
      first = Hit{std::max(entry, 0.0),
                  {static_cast<int64_t>(i), static_cast<int64_t>(j), {horizontalNormal, positive}}};
      firstEntry = entry;
    }
  }
  return first;
}

std::vector<Frame> ContactAlignmentDrag::shifted(const Frames& frames, Size by) {
  Frames moved;
  moved.reserve(frames.size());
  for (const Frame& f : frames) moved.push_back(f.offset(by.width, by.height));
  return moved;
}

}  // namespace tw
