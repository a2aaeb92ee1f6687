// The application's own preferences in the Mac power settings model: the
// shortcut switches of the shared store, the menu-bar icon and the login
// item. The model only stores and tells; the delegate decides what a change
// means in its process.

#include <utility>

#include "app/common/app_login_item.hpp"
#include "app/power/mac_power_settings_model.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

// Ends a login-item change on every way out, while the model lives.
struct LoginChangeEnd {
  QPointer<MacPowerSettingsModel> self;
  TaskHandle handle;
  ~LoginChangeEnd() {
    if (self) {
      self->loginChanging = false;
      if (self->loginTask == handle) self->loginTask.reset();
    }
    handle.finish();
  }
};

}  // namespace

void MacPowerSettingsModel::reloadShortcutPreferences() {
  if (!owner_) return;
  // The suite reports a failed synchronisation; the read below sees the
  // file either way.
  (void)localDefaults.synchronize();
  const bool visible = localDefaults.boolValue(menuBarIconKey).value_or(true);
  if (visible != menuBarIconVisible) {
    menuBarIconVisible = visible;
    if (menuVisibilityChanged) menuVisibilityChanged(visible);
  }
  if (auto stored = ShortcutSettingsStore(owner_->storage.string()).read()) acceptShortcutPreferences(*stored);
}

void MacPowerSettingsModel::enableShortcut(std::optional<bool> local, std::optional<bool> all,
                                           std::optional<bool> dismiss, std::optional<bool> dismissControlEscape) {
  ShortcutSettingsChanges changes;
  if (local) changes[ShortcutSetting::local] = *local;
  if (all) changes[ShortcutSetting::all] = *all;
  if (dismiss) changes[ShortcutSetting::dismiss] = *dismiss;
  if (dismissControlEscape) changes[ShortcutSetting::dismissControlEscape] = *dismissControlEscape;
  storeShortcutSwitches(changes);
}

void MacPowerSettingsModel::selectNotificationDismissKey(NotificationDismissKey key) {
  storeShortcutSwitches({{ShortcutSetting::dismissControlEscape, key == NotificationDismissKey::controlEscape}});
}

void MacPowerSettingsModel::enableRotationShortcut(std::optional<bool> arrows, std::optional<bool> reset) {
  ShortcutSettingsChanges changes;
  if (arrows) changes[ShortcutSetting::arrows] = *arrows;
  if (reset) changes[ShortcutSetting::reset] = *reset;
  storeShortcutSwitches(changes);
}

// Stored from any process at any time, closed or busy: the callbacks carry
// the change to whoever owns the shortcuts.
void MacPowerSettingsModel::storeShortcutSwitches(const std::map<ShortcutSetting, bool>& changes) {
  if (!owner_) return;
  auto stored = ShortcutSettingsStore(owner_->storage.string()).edit(changes);
  if (!stored) {
    error = stored.error().message;
    return;
  }
  acceptShortcutPreferences(*stored);
}

void MacPowerSettingsModel::setMenuBarIconVisible(bool visible) {
  if (!owner_ || !controllerAllowed || closed_) return;
  localDefaults.setBool(menuBarIconKey, visible);
  (void)localDefaults.synchronize();
  menuBarIconVisible = visible;
  // Told even when nothing changed: the delegate shows or hides the item
  // as asked.
  if (menuVisibilityChanged) menuVisibilityChanged(visible);
}

void MacPowerSettingsModel::setLoginEnabled(bool enabled) {
  if (!owner_ || !controllerAllowed || closed_ || loginChanging) return;
  if (canStartOperation && !canStartOperation()) return;
  loginChanging = true;
  const TaskHandle handle;
  loginTask = handle;
  changeLogin(QPointer<MacPowerSettingsModel>(this), enabled, owner_->environment().bundle, handle);
}

QCoro::Task<> MacPowerSettingsModel::changeLogin(QPointer<MacPowerSettingsModel> self, bool enabled, AppBundle bundle,
                                                 TaskHandle handle) {
  const LoginChangeEnd end{self, handle};
  // A task of its own: it starts after the call that made it has returned.
  co_await nextMainLoopTurn();
  auto changing = AppLoginItem::setEnabled(enabled, bundle);
  const auto outcome = co_await changing;
  if (!self) co_return;
  if (!outcome) self->error = outcome.error().message;
  self->setLoginStatus(AppLoginItem::status(bundle));
}

}  // namespace tw
