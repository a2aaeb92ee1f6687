#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tw {

// The rotation hot keys. The raw values are stable identifiers of the
// registered keys.
enum class DisplayRotationShortcut : uint32_t { upright = 1, right = 2, down = 3, left = 4, resetAll = 5 };

struct DisplayRotationShortcuts {
  static constexpr std::array<DisplayRotationShortcut, 5> allCases = {
      DisplayRotationShortcut::upright, DisplayRotationShortcut::right, DisplayRotationShortcut::down,
      DisplayRotationShortcut::left, DisplayRotationShortcut::resetAll};

  // 1 to 5; none for any other raw value.
  static std::optional<DisplayRotationShortcut> fromRawValue(uint32_t raw);
  // The angle the key turns to; none for `resetAll`.
  static std::optional<int64_t> degrees(DisplayRotationShortcut shortcut);
  static std::string_view label(DisplayRotationShortcut shortcut);
};

}  // namespace tw
