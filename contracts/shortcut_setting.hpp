#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tw {

// The seven switches of the global keyboard shortcuts, in declaration order.
enum class ShortcutSetting { local, all, focus, arrows, reset, dismiss, dismissControlEscape };

// The hot key that closes notifications; the switch dismissControlEscape
// chooses it (off: focus, on: controlEscape).
enum class NotificationDismissKey { focus, controlEscape };

struct ShortcutSettingInfo {
  static constexpr std::array<ShortcutSetting, 7> allCases = {
      ShortcutSetting::local,  ShortcutSetting::all,     ShortcutSetting::focus,
      ShortcutSetting::arrows, ShortcutSetting::reset,   ShortcutSetting::dismiss,
      ShortcutSetting::dismissControlEscape};

  static std::string_view rawValue(ShortcutSetting setting);
  // Exactly one of the seven raw values, compared case-sensitively.
  static std::optional<ShortcutSetting> fromRawValue(std::string_view raw);
  // Off for focus and dismissControlEscape, on for the others.
  static bool defaultValue(ShortcutSetting setting);
};

struct NotificationDismissKeyInfo {
  static constexpr std::array<NotificationDismissKey, 2> allCases = {NotificationDismissKey::focus,
                                                                     NotificationDismissKey::controlEscape};

  static std::string_view rawValue(NotificationDismissKey key);
  static std::optional<NotificationDismissKey> fromRawValue(std::string_view raw);
  static std::string_view label(NotificationDismissKey key);
  // The focus key reaches the hot key only while the focus-key mapping
  // remaps it.
  static bool requiresFocusMapping(NotificationDismissKey key) { return key == NotificationDismissKey::focus; }
};

}  // namespace tw
