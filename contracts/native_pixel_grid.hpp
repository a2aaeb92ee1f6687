#pragma once

#include <optional>

#include "model/display_hardware.hpp"

namespace tw {

// A panel's native pixel grid, when its source is one we trust. The grid is
// what turns rendered pixels into panel pixels; an untrusted one is ignored.
struct NativePixelGrid {
  double width = 0;
  double height = 0;

  // The grid of `hardware` when its source is trusted and both counts lie in 1…65536.
  static std::optional<NativePixelGrid> trusted(const std::optional<DisplayHardware>& hardware);

  // How far the grid's shape lies from `aspect` (width / height) in its
  // nearer orientation, as |ln| of the ratio of the two aspects.
  double shapeDeviation(double aspect) const;

  // The grid turned to the orientation nearer to `aspect`.
  NativePixelGrid orientedTo(double aspect) const;
};

// |ln(a / b)|: how far two ratios lie apart, the same whichever is larger.
double logDistance(double a, double b);

}  // namespace tw
