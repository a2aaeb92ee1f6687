#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contracts/display_rotation_change.hpp"
#include "contracts/shortcut_setting.hpp"
#include "platform/login_items.hpp"

namespace tw {

class QuorvaneModel;

// The model of the Mac settings page: power settings and rotation of every
// Mac, the shortcut switches and the menu-bar icon. This class is the face
// the application delegate holds; the page is not built yet, so its values
// keep what is written into them and its operations do nothing. Its
// operations are virtual so that the real page model and tests can stand in.
// It holds its central model weakly. Main thread only.
class MacPowerSettingsModel : public QObject {
  Q_OBJECT

 public:
  explicit MacPowerSettingsModel(QuorvaneModel* owner);
  ~MacPowerSettingsModel() override;

  // ---- Set by the application delegate ----
  // Whether a change may start now.
  std::function<bool()> canStartOperation;
  std::function<void(bool visible)> menuVisibilityChanged;
  std::function<void(bool local, bool all)> shortcutsChanged;
  std::function<void(bool arrows, bool reset)> rotationShortcutsChanged;

  // ---- Values ----
  bool controllerAllowed = false;
  bool rotationShortcutEnabled = false;
  bool resetRotationShortcutEnabled = false;
  bool localShortcutEnabled = false;
  bool allShortcutEnabled = false;
  bool dismissShortcutEnabled = false;
  NotificationDismissKey notificationDismissKey = NotificationDismissKey::focus;
  std::optional<std::string> rotationShortcutError;
  std::optional<std::string> error;
  bool isBusy = false;
  // The addresses of the Macs the page shows ("" is this Mac).
  std::vector<std::string> hosts;
  bool menuBarIconVisible = true;
  // The registration status of the login item in use: it changes when the
  // user allows or removes the item. Published on every write.
  platform::LoginItemStatus loginStatus() const { return loginStatus_; }
  void setLoginStatus(platform::LoginItemStatus status);

  // ---- Operations ----
  // Re-reads the login item and every Mac's power settings and rotation.
  virtual void refresh() {}
  // Re-reads the menu-bar icon setting and the shortcut settings.
  virtual void reloadShortcutPreferences() {}
  // Sends `change` to the Mac at `address` ("" is this Mac) and checks the
  // result; failures go to the page's errors.
  virtual void performRotation(const DisplayRotationChange& change, const std::string& address);
  // Returns when the power or lock change in progress, if any, has ended.
  virtual QCoro::Task<> finishPendingOperation();
  // Cancels every running read; the model stays closed.
  virtual void close() { closed_ = true; }

  QuorvaneModel* owner() const;
  bool closed() const { return closed_; }

 Q_SIGNALS:
  void loginStatusChanged();

 private:
  QPointer<QuorvaneModel> owner_;
  platform::LoginItemStatus loginStatus_ = platform::LoginItemStatus::notRegistered;
  bool closed_ = false;
};

}  // namespace tw
