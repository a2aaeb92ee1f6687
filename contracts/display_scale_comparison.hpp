#pragma once

#include <map>
#include <string>
#include <vector>

#include "contracts/display_settings_inventory.hpp"
#include "model/screen.hpp"

namespace tw {

// How much larger a point is on one display than on the reference display
// of the desk, in percent.
struct DisplayScaleComparison {
  std::string referenceScreenID;
  double differencePercent = 0;
  bool isReference = false;

  // "기준 0%" for the reference, else the difference to one decimal with its
  // sign ("+12.3%", "-5.0%"), and "0.0%" when it rounds to nothing.
  std::string label() const;

  friend bool operator==(const DisplayScaleComparison&, const DisplayScaleComparison&) = default;

  // By screen key, every measurable connected screen with a helper, against
  // the first of them in display priority; empty with fewer than two such
  // screens or when that first one cannot be measured. A screen is measurable
  // with exactly one inventory under its key, whose current mode has a
  // physical scale.
  static std::map<std::string, DisplayScaleComparison> current(
      const std::vector<Screen>& screens, const std::vector<DisplaySettingsInventory>& inventories);
};

}  // namespace tw
