#include "app/qml/app_shortcuts_support.hpp"

#include <string>

#include "app/power/mac_power_settings_model.hpp"
#include "app/power/mac_power_text.hpp"
#include "bundle/app_text.hpp"
#include "contracts/display_rotation_shortcut.hpp"
#include "contracts/shortcut_setting.hpp"

namespace tw {
namespace {

QString shortcutsSheetText(const std::string& key) { return QString::fromStdString(MacPowerText::string(key)); }

}  // namespace

AppShortcutsSupport::AppShortcutsSupport(QObject* parent) : QObject(parent) {}

QObject* AppShortcutsSupport::modelObject() const { return model_.data(); }

void AppShortcutsSupport::setModel(QObject* model) {
  auto* power = qobject_cast<MacPowerSettingsModel*>(model);
  if (power == model_) return;
  model_ = power;
  Q_EMIT modelChanged();
}

QVariantMap AppShortcutsSupport::texts() const {
  const std::string_view reset = DisplayRotationShortcuts::label(DisplayRotationShortcut::resetAll);
  return {
      {"title", shortcutsSheetText("Keyboard shortcuts")},
      {"displayBlanking", shortcutsSheetText("Display blanking")},
      {"thisMac", shortcutsSheetText("This Mac")},
      {"thisMacKeys", QStringLiteral("⌘⎋")},
      {"allMacs", shortcutsSheetText("All Macs")},
      {"allMacsKeys", QStringLiteral("⌘⌥⎋")},
      {"dismissNotifications", shortcutsSheetText("Dismiss notifications")},
      {"visibleNotifications", shortcutsSheetText("Visible notifications")},
      {"keyMenu", shortcutsSheetText("Notification shortcut key")},
      {"displayRotation", shortcutsSheetText("Display rotation")},
      {"pointerDisplay", shortcutsSheetText("Display under the pointer")},
      {"pointerDisplayKeys", QStringLiteral("⌃⌥↑ → ↓ ←")},
      {"resetAll", shortcutsSheetText("Reset all displays")},
      {"resetAllKeys", QString::fromUtf8(reset.data(), static_cast<qsizetype>(reset.size()))},
      {"on", shortcutsSheetText("On")},
      {"off", shortcutsSheetText("Off")},
      {"done", shortcutsSheetText("Done")},
  };
}

QVariantList AppShortcutsSupport::dismissKeys() const {
  // The Control-Escape entry is a text of the default table, not of "MacPower".
  const auto entry = [](const QString& text, NotificationDismissKey key) {
    const std::string_view raw = NotificationDismissKeyInfo::rawValue(key);
    return QVariantMap{{"text", text}, {"key", QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()))}};
  };
  return {entry(QStringLiteral("⌘ ") + shortcutsSheetText("Do Not Disturb key"), NotificationDismissKey::focus),
          entry(QString::fromStdString(AppText::localized("⌃⎋", {})), NotificationDismissKey::controlEscape)};
}

void AppShortcutsSupport::enable(const QString& setting, bool on) {
  if (!model_) return;
  const auto which = ShortcutSettingInfo::fromRawValue(setting.toStdString());
  if (!which) return;
  switch (*which) {
    case ShortcutSetting::local: model_->enableShortcut(on, std::nullopt, std::nullopt, std::nullopt); break;
    case ShortcutSetting::all: model_->enableShortcut(std::nullopt, on, std::nullopt, std::nullopt); break;
    case ShortcutSetting::dismiss: model_->enableShortcut(std::nullopt, std::nullopt, on, std::nullopt); break;
    case ShortcutSetting::arrows: model_->enableRotationShortcut(on, std::nullopt); break;
    case ShortcutSetting::reset: model_->enableRotationShortcut(std::nullopt, on); break;
    // The key choice has its own menu; the focus switch is not the sheet's.
    case ShortcutSetting::focus:
    case ShortcutSetting::dismissControlEscape: break;
  }
}

void AppShortcutsSupport::selectDismissKey(const QString& key) {
  if (!model_) return;
  if (const auto chosen = NotificationDismissKeyInfo::fromRawValue(key.toStdString())) {
    model_->selectNotificationDismissKey(*chosen);
  }
}

QString AppShortcutsSupport::message(const QVariant& text) const {
  if (text.isNull() || !text.isValid()) return {};
  return QString::fromStdString(AppText::message(text.toString().toStdString()));
}

}  // namespace tw

// The meta-object code lives with this file, so that only programs that show
// views link it.
#include "moc_app_shortcuts_support.cpp"
