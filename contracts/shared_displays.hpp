#pragma once

// Which displays of a desk take part in the shared text size, and the keys
// under which each display's own choices are remembered.

#include <string>
#include <vector>

#include "contracts/display_settings_inventory.hpp"
#include "model/display_text_size_preferences.hpp"

namespace tw::DisplayTextSizePlanner {

// True when the display shows another display's picture, or when a display
// on the same Mac shows its picture: a mirror set shares one size.
bool isMirrored(const DisplaySettingsInventory& display, const std::vector<DisplaySettingsInventory>& among);

// The display's own preference key, or its screen key when another display of
// the list has the same own key (two monitors reporting one EDID identity).
std::string preferenceKey(const DisplaySettingsInventory& display, const std::vector<DisplaySettingsInventory>& among);

// `preferenceKey` and `isMirrored` of every display of a list, in its order,
// and which displays follow the shared size: neither mirrored nor held out.
struct SharedDisplays {
  std::vector<std::string> keys;
  std::vector<bool> mirrored;
  std::vector<bool> shared;

  static SharedDisplays of(const std::vector<DisplaySettingsInventory>& inventories,
                           const DisplayTextSizePreferences& preferences);
};

}  // namespace tw::DisplayTextSizePlanner
