#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tw {

// The three timers of the power editor, in the order the editor lists them.
// The raw value is the case's name.
enum class MacPowerField { screenSaver, displayOff, lock };

struct MacPowerFieldInfo {
  static constexpr std::array<MacPowerField, 3> allCases = {MacPowerField::screenSaver, MacPowerField::displayOff,
                                                            MacPowerField::lock};
  // The fields with a draggable handle on the timeline; the lock follows the
  // earlier of the two and has none.
  static constexpr std::array<MacPowerField, 2> sliders = {MacPowerField::screenSaver, MacPowerField::displayOff};

  static std::string_view rawValue(MacPowerField field);
  // Exactly one of the three raw values.
  static std::optional<MacPowerField> fromRawValue(std::string_view raw);
};

}  // namespace tw
