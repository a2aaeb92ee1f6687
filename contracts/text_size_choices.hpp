#pragma once

// Which modes of a display are worth offering for a text size.

#include <vector>

#include "contracts/display_mode_option.hpp"
#include "contracts/display_settings_inventory.hpp"

namespace tw::DisplayTextSizePlanner {

// True when the mode draws text crisply on `display`: a whole number of
// pixels per point, no flag of a panning, interlaced, hidden, stretched or
// non-graphics mode, and, at one pixel per point, the panel's own grid.
bool hasAcceptableRenderingQuality(const DisplayModeOption& mode, const DisplaySettingsInventory& display);

// One mode per size, most points first. Modes that fit the panel's shape and
// render crisply compete within their size; HiDPI modes push out the others.
std::vector<DisplayModeOption> choices(const DisplaySettingsInventory& display);

}  // namespace tw::DisplayTextSizePlanner
