#include "contracts/shortcut_setting.hpp"

#include "contracts/raw_value.hpp"

namespace tw {
namespace {

constexpr std::pair<ShortcutSetting, std::string_view> kSettings[] = {
    {ShortcutSetting::local, "local"},
    {ShortcutSetting::all, "all"},
    {ShortcutSetting::focus, "focus"},
    {ShortcutSetting::arrows, "arrows"},
    {ShortcutSetting::reset, "reset"},
    {ShortcutSetting::dismiss, "dismiss"},
    {ShortcutSetting::dismissControlEscape, "dismissControlEscape"},
};

constexpr std::pair<NotificationDismissKey, std::string_view> kDismissKeys[] = {
    {NotificationDismissKey::focus, "focus"},
    {NotificationDismissKey::controlEscape, "controlEscape"},
};

}  // namespace

std::string_view ShortcutSettingInfo::rawValue(ShortcutSetting setting) {
  return tw::rawValue<ShortcutSetting>(kSettings, setting);
}

std::optional<ShortcutSetting> ShortcutSettingInfo::fromRawValue(std::string_view raw) {
  return tw::fromRawValue<ShortcutSetting>(kSettings, raw);
}

bool ShortcutSettingInfo::defaultValue(ShortcutSetting setting) {
  return setting != ShortcutSetting::focus && setting != ShortcutSetting::dismissControlEscape;
}

std::string_view NotificationDismissKeyInfo::rawValue(NotificationDismissKey key) {
  return tw::rawValue<NotificationDismissKey>(kDismissKeys, key);
}

std::optional<NotificationDismissKey> NotificationDismissKeyInfo::fromRawValue(std::string_view raw) {
  return tw::fromRawValue<NotificationDismissKey>(kDismissKeys, raw);
}

std::string_view NotificationDismissKeyInfo::label(NotificationDismissKey key) {
  return key == NotificationDismissKey::focus ? "⌘☾" : "⌃⎋";
}

}  // namespace tw
