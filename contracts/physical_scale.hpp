#pragma once

// How large one point of a display mode is on its panel, in millimetres.

#include <optional>

#include "contracts/display_mode_option.hpp"
#include "contracts/display_physical_scale_metrics.hpp"
#include "model/display_hardware.hpp"

namespace tw::DisplayTextSizePlanner {

// Absent when the mode is invalid, the panel's size is unknown, estimated or
// below 50 mm, the mode's shape fits neither the panel nor its trusted native
// grid, the rendered pixels are not square, or the scale falls outside
// 0.01…5 mm/pt.
std::optional<DisplayPhysicalScaleMetrics> physicalScale(const DisplayModeOption& mode,
                                                         const std::optional<DisplayHardware>& hardware);

std::optional<double> millimetersPerPoint(const DisplayModeOption& mode,
                                          const std::optional<DisplayHardware>& hardware);

}  // namespace tw::DisplayTextSizePlanner
