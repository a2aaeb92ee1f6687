#pragma once

#include <vector>

#include "model/frame.hpp"

namespace tw {

// How far an arrow-key nudge moves the selected screens on the canvas. A
// nudge goes to the nearest alignment in its direction (an edge or centre of
// a moved screen meeting an edge or centre of another screen) when one lies
// within the step plus `tolerance` and nothing overlaps there; otherwise it
// moves by the step and is pushed back out of any overlap along its axis,
// or does not move at all when that would leave the screens behind their
// start or beyond the reach of the nudge.
struct KeyboardSnap {
  // The translation to apply to every moving frame (`width` is dx, `height`
  // dy). Exactly one of dx and dy is expected to be non-zero; anything else,
  // a component that is not finite, or no moving or fixed frames give the
  // nudge back unchanged. A negative tolerance counts as 0.
  static Size translation(const std::vector<Frame>& moving, const std::vector<Frame>& fixed, double dx, double dy,
                          double tolerance = 5);
};

}  // namespace tw
