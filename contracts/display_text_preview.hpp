#pragma once

#include <optional>
#include <string>

#include "contracts/display_mode_option.hpp"
#include "model/display_hardware.hpp"

namespace tw {

// At what point size to draw the sample text in a window so that, on the
// display that shows the window, it has the physical height text of the
// nominal size has on the selected display.
struct DisplayTextPreviewMetrics {
  double fontPointSize = 13;
  bool canReproduce = false;  // `fontPointSize` is true to size
  std::optional<double> targetMMPerPoint;
  std::optional<double> hostMMPerPoint;
  std::optional<double> predictedTargetHeightMM;
  std::optional<std::string> reason;  // why the preview is not true to size

  friend bool operator==(const DisplayTextPreviewMetrics&, const DisplayTextPreviewMetrics&) = default;
};

namespace DisplayTextPreviewCalculator {

// `target*`: the selected display in its mode; `host*`: the display that
// shows the window. The two flags say whether the caller's size facts for
// each are up to date; a host mode that is not current gives no host scale.
DisplayTextPreviewMetrics calculate(const std::optional<DisplayModeOption>& targetMode,
                                    const std::optional<DisplayHardware>& targetHardware,
                                    const std::optional<DisplayModeOption>& hostMode,
                                    const std::optional<DisplayHardware>& hostHardware, double nominalPointSize,
                                    bool targetMetadataIsCurrent, bool hostMetadataIsCurrent);

}  // namespace DisplayTextPreviewCalculator

}  // namespace tw
