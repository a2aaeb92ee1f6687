#pragma once

#include <optional>

namespace tw {

// The physical scale of one display mode on one panel.
struct DisplayPhysicalScaleMetrics {
  double panelAreaSquareCM = 0;
  double activeAreaSquareCM = 0;              // the part of the panel the mode's picture covers
  std::optional<double> nativePixelsPerInch;  // only with a trusted native grid
  double renderPixelsPerPointX = 0;
  double renderPixelsPerPointY = 0;
  std::optional<double> panelPixelsPerRenderPixel;  // only with a trusted native grid
  double millimetersPerPointX = 0;
  double millimetersPerPointY = 0;
  // The side of the square whose area is the active area per point.
  double millimetersPerPoint = 0;

  double logicalPointsPerCM() const { return 10 / millimetersPerPoint; }

  friend bool operator==(const DisplayPhysicalScaleMetrics&, const DisplayPhysicalScaleMetrics&) = default;
};

}  // namespace tw
