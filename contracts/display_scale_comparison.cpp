#include "contracts/display_scale_comparison.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/rounding.hpp"
#include "contracts/physical_scale.hpp"
#include "geometry/display_priority.hpp"

namespace tw {

namespace {

// The millimetres per point of the screen's current mode, when exactly one
// inventory describes it.
std::optional<double> measuredScale(const Screen& screen, const std::vector<DisplaySettingsInventory>& inventories) {
  const std::string key = screen.id();
  const DisplaySettingsInventory* only = nullptr;
  for (const auto& inventory : inventories) {
    if (inventory.screenID != key) continue;
    if (only != nullptr) return std::nullopt;
    only = &inventory;
  }
  if (only == nullptr) return std::nullopt;
  const auto mode = only->currentMode();
  if (!mode) return std::nullopt;
  const auto metrics = DisplayTextSizePlanner::physicalScale(*mode, only->hardware);
  if (!metrics) return std::nullopt;
  return metrics->millimetersPerPoint;
}

}  // namespace

std::string DisplayScaleComparison::label() const {
  if (isReference) return "기준 0%";
  const double rounded = roundHalfAwayFromZero(differencePercent * 10) / 10;
  // −0.04 rounds to −0.0, which must not print with its sign.
  if (rounded == 0) return "0.0%";
  char text[64];
  std::snprintf(text, sizeof text, "%+.1f%%", rounded);
  return text;
}

std::map<std::string, DisplayScaleComparison> DisplayScaleComparison::current(
    const std::vector<Screen>& screens, const std::vector<DisplaySettingsInventory>& inventories) {
  std::vector<Screen> eligible;
  std::copy_if(screens.begin(), screens.end(), std::back_inserter(eligible),
               [](const Screen& screen) { return screen.isConnected() && screen.helperAvailable; });
  if (eligible.size() < 2) return {};
  std::stable_sort(eligible.begin(), eligible.end(), DisplayPriority::precedes);

  const Screen& reference = eligible.front();
  const auto referenceScale = measuredScale(reference, inventories);
  if (!referenceScale) return {};
  std::map<std::string, DisplayScaleComparison> comparisons;
  for (const Screen& screen : eligible) {
    const auto scale = measuredScale(screen, inventories);
    if (!scale) continue;
    comparisons[screen.id()] = {reference.id(), (*scale / *referenceScale - 1) * 100, screen.id() == reference.id()};
  }
  return comparisons;
}

}  // namespace tw
