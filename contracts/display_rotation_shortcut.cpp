#include "contracts/display_rotation_shortcut.hpp"

namespace tw {

std::optional<DisplayRotationShortcut> DisplayRotationShortcuts::fromRawValue(uint32_t raw) {
  if (raw < 1 || raw > 5) return std::nullopt;
  return static_cast<DisplayRotationShortcut>(raw);
}

std::optional<int64_t> DisplayRotationShortcuts::degrees(DisplayRotationShortcut shortcut) {
  switch (shortcut) {
    case DisplayRotationShortcut::upright: return 0;
    case DisplayRotationShortcut::right: return 90;
    case DisplayRotationShortcut::down: return 180;
    case DisplayRotationShortcut::left: return 270;
    case DisplayRotationShortcut::resetAll: return std::nullopt;
  }
  return std::nullopt;
}

std::string_view DisplayRotationShortcuts::label(DisplayRotationShortcut shortcut) {
  switch (shortcut) {
    case DisplayRotationShortcut::upright: return "⌃⌥↑";
    case DisplayRotationShortcut::right: return "⌃⌥→";
    case DisplayRotationShortcut::down: return "⌃⌥↓";
    case DisplayRotationShortcut::left: return "⌃⌥←";
    case DisplayRotationShortcut::resetAll: return "⌃⇧⌥⌫";
  }
  return {};
}

}  // namespace tw
