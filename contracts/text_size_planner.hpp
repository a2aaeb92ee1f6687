#pragma once

// Plans one physical text size across every display of every desk Mac: the
// shared size steps a slider can stop at, and one outcome per display.

#include <optional>
#include <string>
#include <vector>

#include "contracts/display_settings_inventory.hpp"
#include "contracts/display_shared_size_step.hpp"
#include "contracts/display_text_size_match.hpp"
#include "contracts/physical_scale.hpp"
#include "contracts/shared_displays.hpp"
#include "contracts/shared_size_steps.hpp"
#include "contracts/text_size_choices.hpp"
#include "model/display_text_size_preferences.hpp"

namespace tw::DisplayTextSizePlanner {

// A closed range of sizes in mm/pt.
struct ClosedRange {
  double lowerBound = 0;
  double upperBound = 0;
  friend bool operator==(const ClosedRange&, const ClosedRange&) = default;
};

// The size of the current mode of the first display, main display first and
// then by screen key, that is not mirrored and whose current mode has a scale.
std::optional<double> defaultTarget(const std::vector<DisplaySettingsInventory>& inventories);

std::optional<ClosedRange> targetRange(const std::vector<DisplaySettingsInventory>& inventories,
                                       const DisplayTextSizePreferences& preferences);

// The step target nearest to `target` (in ratio); `target` itself when it is
// not a positive finite number or there are no steps.
double constrainedTarget(double target, const std::vector<DisplaySettingsInventory>& inventories,
                         const DisplayTextSizePreferences& preferences);

// True when the current modes of the shared displays are exactly one step.
bool currentSharedSizeMatches(const std::vector<DisplaySettingsInventory>& inventories,
                              const DisplayTextSizePreferences& preferences);

// One match per display, in the order of `inventories`. `steps`, when given,
// must have been computed for the same inventories and preferences.
std::vector<DisplayTextSizeMatch> plan(const std::vector<DisplaySettingsInventory>& inventories,
                                       const DisplayTextSizePreferences& preferences,
                                       const std::optional<std::vector<DisplaySharedSizeStep>>& steps = std::nullopt);

}  // namespace tw::DisplayTextSizePlanner
