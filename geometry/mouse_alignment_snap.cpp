#include "geometry/mouse_alignment_snap.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "geometry/collision_resolver.hpp"
#include "geometry/contact_alignment_drag.hpp"

namespace tw::MouseAlignmentSnap {
namespace {

using Face = ContactAlignmentDrag::Face;

// The three lines across a contact face: along y for side-by-side frames,
// along x for stacked ones. Only like lines pair (first, middle, last).
std::array<double, 3> linesAcross(const Frame& f, const Face& face) {
  if (face.horizontalNormal) return {f.y, f.midY(), f.maxY()};
  return {f.x, f.midX(), f.maxX()};
}

bool keepsFace(const Frame& moved, const Frame& target, const Face& face) {
  for (const Face& f : ContactAlignmentDrag::faces(moved, target)) {
    if (f == face) return true;
  }
  return false;
}

bool entersObstacle(const std::vector<Frame>& moving, const std::vector<Frame>& obstacles,
                    Size shift) {
  for (const Frame& m : moving) {
    const Frame moved = m.offset(shift.width, shift.height);
    for (const Frame& o : obstacles) {
      if (CollisionResolver::overlaps(moved, o)) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Size> candidate(const std::vector<Frame>& moving, const std::vector<Frame>& targets,
                              const std::vector<Frame>& obstacles, double tolerance) {
  if (!(tolerance >= 0) || !std::isfinite(tolerance) || moving.empty()) return std::nullopt;

  std::optional<Size> best;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const Frame& a : moving) {
    for (const Frame& b : targets) {
      for (const Face& face : ContactAlignmentDrag::faces(a, b)) {
        const auto aLines = linesAcross(a, face);
        const auto bLines = linesAcross(b, face);
        for (size_t i = 0; i < aLines.size(); ++i) {
          const double delta = bLines[i] - aLines[i];
          const double distance = std::abs(delta);
          if (!(distance <= tolerance + 1e-9) || !(distance < bestDistance)) continue;
          const Size shift = face.horizontalNormal ? Size{0, delta} : Size{delta, 0};
          if (!keepsFace(a.offset(shift.width, shift.height), b, face)) continue;
          if (entersObstacle(moving, obstacles, shift)) continue;
          best = shift;
          bestDistance = distance;
        }
      }
    }
  }
  return best;
}

Size correction(const std::vector<Frame>& moving, const Frame& target,
                const std::vector<Frame>& obstacles, double tolerance) {
  return candidate(moving, {target}, obstacles, tolerance).value_or(Size{});
}

}  // namespace tw::MouseAlignmentSnap
