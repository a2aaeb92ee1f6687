#include "contracts/physical_scale.hpp"

#include <algorithm>
#include <cmath>

#include "contracts/native_pixel_grid.hpp"

namespace tw::DisplayTextSizePlanner {
namespace {

constexpr double kMinimumPanelMM = 50;
constexpr double kPanelShapeTolerance = 0.05;
constexpr double kSquarePixelTolerance = 0.01;
constexpr double kMinimumMMPerPoint = 0.01;
constexpr double kMaximumMMPerPoint = 5;

// A panel's size in millimetres is worth measuring against only when it was
// measured (not estimated), gives a plausible diagonal and is not tiny.
bool hasMeasuredSize(const DisplayHardware& hardware) {
  return hardware.sizeEstimated != true && hardware.diagonalInches() && std::isfinite(hardware.widthMM) &&
         std::isfinite(hardware.heightMM) && hardware.widthMM >= kMinimumPanelMM &&
         hardware.heightMM >= kMinimumPanelMM;
}

}  // namespace

std::optional<DisplayPhysicalScaleMetrics> physicalScale(const DisplayModeOption& mode,
                                                         const std::optional<DisplayHardware>& hardware) {
  if (!mode.isValid() || !hardware || !hasMeasuredSize(*hardware)) return std::nullopt;
  const double w = static_cast<double>(mode.width);
  const double h = static_cast<double>(mode.height);
  const double pw = static_cast<double>(mode.pixelWidth);
  const double ph = static_cast<double>(mode.pixelHeight);
  const double aspect = w / h;

  // The panel lies as the mode does, or turned when the mode is portrait on a
  // panel measured landscape (or the other way round).
  const double sameShape = logDistance(hardware->widthMM / hardware->heightMM, aspect);
  const double turnedShape = logDistance(hardware->heightMM / hardware->widthMM, aspect);
  if (std::min(sameShape, turnedShape) > kPanelShapeTolerance) return std::nullopt;
  const bool turned = sameShape > turnedShape;
  const double panelX = turned ? hardware->heightMM : hardware->widthMM;
  const double panelY = turned ? hardware->widthMM : hardware->heightMM;

  const double rx = pw / w;
  const double ry = ph / h;
  if (logDistance(rx, ry) > kSquarePixelTolerance) return std::nullopt;

  DisplayPhysicalScaleMetrics metrics;
  double activeAreaMM2 = 0;
  if (const auto grid = NativePixelGrid::trusted(hardware)) {
    if (grid->shapeDeviation(aspect) > kPanelShapeTolerance) return std::nullopt;
    const NativePixelGrid native = grid->orientedTo(aspect);
    // The picture is scaled by one factor so that it fits the panel.
    const double d = std::min(native.width / pw, native.height / ph);
    const double pitchX = panelX / native.width;
    const double pitchY = panelY / native.height;
    metrics.millimetersPerPointX = pitchX * rx * d;
    metrics.millimetersPerPointY = pitchY * ry * d;
    activeAreaMM2 = (pitchX * d * pw) * (pitchY * d * ph);
    metrics.nativePixelsPerInch = 25.4 / std::sqrt(pitchX * pitchY);
    metrics.panelPixelsPerRenderPixel = d;
  } else {
    // Without a native grid the picture is taken to fill the panel along its tighter direction.
    const double m = std::min(panelX / pw, panelY / ph);
    metrics.millimetersPerPointX = rx * m;
    metrics.millimetersPerPointY = ry * m;
    activeAreaMM2 = (pw * m) * (ph * m);
  }

  metrics.millimetersPerPoint = std::sqrt(activeAreaMM2 / (w * h));
  if (!std::isfinite(metrics.millimetersPerPoint) || metrics.millimetersPerPoint < kMinimumMMPerPoint ||
      metrics.millimetersPerPoint > kMaximumMMPerPoint) {
    return std::nullopt;
  }
  metrics.panelAreaSquareCM = hardware->widthMM * hardware->heightMM / 100;
  metrics.activeAreaSquareCM = activeAreaMM2 / 100;
  metrics.renderPixelsPerPointX = rx;
  metrics.renderPixelsPerPointY = ry;
  return metrics;
}

std::optional<double> millimetersPerPoint(const DisplayModeOption& mode,
                                          const std::optional<DisplayHardware>& hardware) {
  const auto metrics = physicalScale(mode, hardware);
  if (!metrics) return std::nullopt;
  return metrics->millimetersPerPoint;
}

}  // namespace tw::DisplayTextSizePlanner
