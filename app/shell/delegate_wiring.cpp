// How the delegate connects what it owns to the Mac settings page, the hot
// keys, the status menu, the components the poll creates and the application
// menu. Every callback holds the delegate (and the page or model) weakly, so
// that no component keeps them alive; it does nothing once they are gone.

#include <string>
#include <utility>

#include "app/common/app_presentation.hpp"
#include "app/displays/display_off_requests.hpp"
#include "app/shell/quorvane_delegate.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"

namespace tw {

namespace {

constexpr const char* kWiringNoPointerDisplay = "마우스가 있는 화면을 찾을 수 없습니다.";
constexpr const char* kWiringDelegateGone = "앱이 종료되었습니다.";

// Every occurrence of `from` in `text` replaced with `to`.
std::string wiringReplacingAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

void QuorvaneDelegate::configurePowerSettings(MacPowerSettingsModel& settings) {
  macPowerSettings = &settings;
  settings.controllerAllowed = AllMacDisplaySleepShortcut::allowed(environment_.bundle, environment_.arguments);
  const QPointer<QuorvaneDelegate> self(this);
  const QPointer<MacPowerSettingsModel> page(&settings);

  if (model_ && model_->isSettingsClient) {
    // The hot keys belong to the background agent: the page only tells it.
    settings.canStartOperation = [] { return true; };
    const auto post = environment_.postDistributed;
    const auto announce = [post] {
      if (post) post(AppPresentation::powerPolicyChanged());
    };
    settings.menuVisibilityChanged = [announce](bool) { announce(); };
    settings.shortcutsChanged = [announce](bool, bool) { announce(); };
    settings.rotationShortcutsChanged = [announce](bool, bool) { announce(); };
    return;
  }

  settings.menuVisibilityChanged = [self](bool visible) {
    if (self && self->monitorMenu) self->monitorMenu->setStatusItemVisible(visible);
  };
  focusKeyMapping().failed = [self](const std::string& message) {
    if (!self) return;
    self->notificationDismissShortcut->close();
    self->notificationShortcutError = message;
    if (self->monitorMenu) self->monitorMenu->presentFailure(message);
  };
  focusKeyMapping().keyboardChanged = [self, page] {
    if (!self || !page) return;
    if (page->dismissShortcutEnabled && NotificationDismissKeyInfo::requiresFocusMapping(page->notificationDismissKey())) {
      self->updateDisplaySleepShortcuts(page->localShortcutEnabled, page->allShortcutEnabled);
    }
  };
  settings.canStartOperation = [self] { return self && !self->displaySleepBlocked(); };
  settings.rotationShortcutsChanged = [self, page](bool arrows, bool reset) {
    if (self && page) self->updateRotationShortcuts(*page, arrows, reset);
  };
  updateRotationShortcuts(settings, settings.rotationShortcutEnabled, settings.resetRotationShortcutEnabled);
  settings.shortcutsChanged = [self](bool local, bool all) {
    if (self) self->updateDisplaySleepShortcuts(local, all);
  };
  updateDisplaySleepShortcuts(settings.localShortcutEnabled, settings.allShortcutEnabled);
}

void QuorvaneDelegate::updateRotationShortcuts(MacPowerSettingsModel& settings, bool arrows, bool reset) {
  settings.rotationShortcutError = std::nullopt;
  const QPointer<QuorvaneDelegate> self(this);
  const QPointer<MacPowerSettingsModel> page(&settings);
  const auto started = rotationShortcuts().start(
      settings.controllerAllowed, arrows, reset,
      [self, page](DisplayRotationShortcut shortcut) { rotationKeyPressed(self, page, shortcut); });
  if (!started) settings.rotationShortcutError = started.error().errorDescription();
}

void QuorvaneDelegate::rotationKeyPressed(QPointer<QuorvaneDelegate> self, QPointer<MacPowerSettingsModel> settings,
                                          DisplayRotationShortcut shortcut) {
  if (!self || !settings || self->displaySleepBlocked()) return;
  if (shortcut == DisplayRotationShortcut::resetAll) {
    settings->performRotation(DisplayRotationChange{.action = DisplayRotationAction::resetAll}, "");
    return;
  }
  auto target = self->rotationShortcuts().pointerTarget();
  if (!target) {
    settings->error = kWiringNoPointerDisplay;
    return;
  }
  target->degrees = DisplayRotationShortcuts::degrees(shortcut);
  settings->performRotation(*target, "");
}

void QuorvaneDelegate::installMonitorMenu(QuorvaneModel& model) {
  if (monitorMenu) return;
  // Only a program that shows views makes a status menu: without the
  // program's maker there is none.
  if (!environment_.makeMonitorMenu) return;
  monitorMenu = environment_.makeMonitorMenu(false);
  if (!monitorMenu) return;
  const QPointer<QuorvaneDelegate> self(this);
  const QPointer<QuorvaneModel> weakModel(&model);
  monitorMenu->start(
      model, openSettings,
      [self](DisplayRotationAction action, std::optional<int64_t> degrees,
             std::optional<DisplayRotationChange> change) {
        if (!self || self->displaySleepBlocked() || !self->macPowerSettings) return;
        DisplayRotationChange request = change.value_or(DisplayRotationChange{});
        request.action = action;
        request.degrees = degrees;
        self->macPowerSettings->performRotation(request, "");
      },
      [self](bool all) { return menuSleep(self, all); }, [self, weakModel] { return menuAvailable(self, weakModel); });
}

QCoro::Task<Expected<void, QuorvaneError>> QuorvaneDelegate::menuSleep(QPointer<QuorvaneDelegate> self, bool all) {
  if (!self) co_return Unexpected{QuorvaneError(kWiringDelegateGone)};
  auto outcome = co_await self->sleepDisplaysFromMenu(all);
  co_return outcome;
}

bool QuorvaneDelegate::menuAvailable(QPointer<QuorvaneDelegate> self, QPointer<QuorvaneModel> model) {
  if (!self || !model || self->displaySleepBlocked()) return false;
  if (self->macPowerSettings && self->macPowerSettings->isBusy) return false;
  return !DisplayOffRequests::modelBusy(*model);
}

void QuorvaneDelegate::dismissVisibleNotifications() {
  if (terminating) return;
  notificationDismiss().request([self = QPointer<QuorvaneDelegate>(this)](const DismissReport& report) {
    if (!report.succeeded && self && self->monitorMenu) self->monitorMenu->presentFailure(report.message);
  });
}

void QuorvaneDelegate::updateApplicationMenuName() {
  ApplicationMenu* menu = environment_.mainMenu ? environment_.mainMenu() : nullptr;
  if (!menu || menu->items.empty() || !menu->items.front().submenu) return;
  const std::string& name = AppPresentation::name();
  ApplicationMenu::Item& first = menu->items.front();
  first.title = name;
  first.submenu->title = name;
  for (auto& item : first.submenu->items) item.title = wiringReplacingAll(item.title, "Quorvane", name);
}

std::function<bool()> QuorvaneDelegate::componentAllowed() {
  return [self = QPointer<QuorvaneDelegate>(this)] {
    if (!self || self->displaySleepBlocked()) return false;
    return !(self->macPowerSettings && self->macPowerSettings->isBusy);
  };
}

std::function<MonitorStatusMenu*()> QuorvaneDelegate::componentMenu() {
  return [self = QPointer<QuorvaneDelegate>(this)]() -> MonitorStatusMenu* {
    return self ? self->monitorMenu.get() : nullptr;
  };
}

std::function<void()> QuorvaneDelegate::shortcutSettingsChanged() {
  return [self = QPointer<QuorvaneDelegate>(this), post = environment_.postDistributed] {
    if (self && self->macPowerSettings) self->macPowerSettings->reloadShortcutPreferences();
    if (post) post(AppPresentation::powerPolicyChanged());
  };
}

}  // namespace tw
