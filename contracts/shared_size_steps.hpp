#pragma once

#include <vector>

#include "contracts/display_settings_inventory.hpp"
#include "contracts/display_shared_size_step.hpp"
#include "model/display_text_size_preferences.hpp"

namespace tw::DisplayTextSizePlanner {

// Every distinct way to give all shared displays modes of nearly one size,
// smallest first. Empty when there is no shared display, two shared displays
// share a screen key, or a shared display has no mode with a physical scale.
// Only `individualDisplayIDs` of the preferences is read.
std::vector<DisplaySharedSizeStep> sharedSteps(const std::vector<DisplaySettingsInventory>& inventories,
                                               const DisplayTextSizePreferences& preferences);

}  // namespace tw::DisplayTextSizePlanner
