#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "model/frame.hpp"

namespace tw {

// A width and a height; as a translation, `width` is dx and `height` is dy.
// Keeps dragged or nudged screens from ending on top of the others. Its overlap
// test is deliberately coarser than arrangement validation: up to 0.01 pt of
// overlap on either axis does not count, so frames whose edges meet after a
// rounding error are never treated as colliding.
struct CollisionResolver {
  // True when `a` and `b` overlap by more than 0.01 pt on both axes.
  static bool overlaps(const Frame& a, const Frame& b);

  // The shortest translation of the `moving` group (as one rigid block) after
  // which none of its frames overlaps a `fixed` frame. Each axis tries only 0 and
  // the shifts that put a moving edge onto a fixed edge; `axis` "x" or "y" limits
  // the shift to that axis, anything else allows both. (0, 0) when nothing
  // overlaps or when no candidate frees the group. Among equally short shifts the
  // first found wins: candidates are tried in the order the frame pairs are
  // scanned (moving outer, fixed inner; left/top target before right/bottom).
  static Size correction(const std::vector<Frame>& moving, const std::vector<Frame>& fixed,
                         std::optional<std::string_view> axis = std::nullopt);
};

}  // namespace tw
