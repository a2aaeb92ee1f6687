#pragma once

#include "model/frame.hpp"

namespace tw {

// The timeline row laid out for its width W: inset 80 points on both sides,
// the viewport V from now to the never position, the timed width T from
// now to three hours, and the drawn x of a timeline position. The row draws
// left to right in both directions and mirrors every x by formula when the
// view around it runs right to left. Plain values; no state.
struct MacPowerTimelineGeometry {
  static constexpr double sideInset = 80;
  // The handles' centres: the screen saver above the rail, the display off below.
  static constexpr double upperY = 33;
  static constexpr double lowerY = 87;

  double width = 0;  // W
  bool rightToLeft = false;

  MacPowerTimelineGeometry(double width, bool rightToLeft);

  double viewport() const;    // V = max(W - 160, 1)
  double timedWidth() const;  // T = max(V - 28, 1)
  double scale() const;       // points per second for V
  // p + 80 left to right, W - 80 - p right to left.
  double drawnX(double position) const;
  // Where the pointer rests on the lock tick at `lockPosition`: 14 by 18
  // points, its top-left 7 left of the drawn x of the position clamped to
  // 0 ... T, at y 51.
  Frame lockHitRect(double lockPosition) const;
};

}  // namespace tw
