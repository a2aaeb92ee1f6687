#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/power/mac_power_host.hpp"
#include "app/power/mac_power_secret.hpp"
#include "app/common/task_handle.hpp"
#include "bundle/app_bundle.hpp"
#include "contracts/display_rotation_change.hpp"
#include "contracts/mac_power_change.hpp"
#include "contracts/shortcut_setting.hpp"
#include "contracts/shortcut_settings.hpp"
#include "controller/model/animation_hint.hpp"
#include "controller/model/published.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "platform/mac/services/defaults.hpp"
#include "platform/mac/services/login_items.hpp"

namespace tw {

class QuorvaneModel;
struct RPCResponse;

// The model of the Mac settings page: the power and lock settings and the
// display rotation of every Mac of the desk, read through each Mac's helper,
// and the application's own preferences (shortcut switches, menu-bar icon,
// login item). It never fails towards its callers: a refused operation
// returns silently and a failure becomes text in `error` or in a host
// record. Results that arrive too late are dropped by counters (a read
// version per Mac, an operation sequence), not by cancellation.
//
// It holds its central model weakly: once the owner is gone every operation
// does nothing. Its operations are virtual so that tests of its callers can
// stand in. Main thread only; its tasks run on the main loop.
class MacPowerSettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the application makes it")
  Q_PROPERTY(QVariantList hosts READ hostList NOTIFY hostsChanged)
  Q_PROPERTY(bool isBusy READ busyValue NOTIFY isBusyChanged)
  Q_PROPERTY(QVariant error READ errorText NOTIFY errorChanged)
  Q_PROPERTY(bool localShortcutEnabled READ localShortcutValue NOTIFY localShortcutEnabledChanged)
  Q_PROPERTY(bool allShortcutEnabled READ allShortcutValue NOTIFY allShortcutEnabledChanged)
  Q_PROPERTY(bool dismissShortcutEnabled READ dismissShortcutValue NOTIFY dismissShortcutEnabledChanged)
  Q_PROPERTY(bool dismissUsesControlEscape READ controlEscapeValue NOTIFY dismissUsesControlEscapeChanged)
  Q_PROPERTY(bool rotationShortcutEnabled READ rotationShortcutValue NOTIFY rotationShortcutEnabledChanged)
  Q_PROPERTY(bool resetRotationShortcutEnabled READ resetRotationShortcutValue
                 NOTIFY resetRotationShortcutEnabledChanged)
  Q_PROPERTY(QVariant rotationShortcutError READ rotationShortcutErrorText NOTIFY rotationShortcutErrorChanged)
  Q_PROPERTY(int loginStatus READ loginStatusValue NOTIFY loginStatusChanged)
  Q_PROPERTY(bool menuBarIconVisible READ menuBarIconValue NOTIFY menuBarIconVisibleChanged)
  Q_PROPERTY(bool loginChanging READ loginChangingValue NOTIFY loginChangingChanged)
  Q_PROPERTY(bool controllerAllowed READ controllerAllowedValue NOTIFY controllerAllowedChanged)

 public:
  using Host = MacPowerHost;
  template <class T>
  using Field = Published<MacPowerSettingsModel, T>;

  // `defaults` absent: the suite of this build's policy domain. Reads the
  // login item, the menu-bar preference and the stored shortcut switches
  // (an unreadable store keeps the initial switches).
  explicit MacPowerSettingsModel(QuorvaneModel* owner, std::optional<platform::UserDefaults> defaults = std::nullopt);
  ~MacPowerSettingsModel() override;

  // ---- Published state ----
  // One record per Mac, this Mac first, then the desk's other Macs.
  Field<std::vector<Host>> hosts{*this, &MacPowerSettingsModel::hostsChanged};
  // A power change or a rotation runs.
  Field<bool> isBusy{*this, &MacPowerSettingsModel::isBusyChanged};
  // Why the last operation the user started did not happen; never written by a read.
  Field<std::optional<std::string>> error{*this, &MacPowerSettingsModel::errorChanged};
  Field<bool> localShortcutEnabled{*this, &MacPowerSettingsModel::localShortcutEnabledChanged, true};
  Field<bool> allShortcutEnabled{*this, &MacPowerSettingsModel::allShortcutEnabledChanged, true};
  Field<bool> dismissShortcutEnabled{*this, &MacPowerSettingsModel::dismissShortcutEnabledChanged, true};
  Field<bool> dismissUsesControlEscape{*this, &MacPowerSettingsModel::dismissUsesControlEscapeChanged};
  Field<bool> rotationShortcutEnabled{*this, &MacPowerSettingsModel::rotationShortcutEnabledChanged, true};
  Field<bool> resetRotationShortcutEnabled{*this, &MacPowerSettingsModel::resetRotationShortcutEnabledChanged, true};
  // Written by the application delegate.
  Field<std::optional<std::string>> rotationShortcutError{*this, &MacPowerSettingsModel::rotationShortcutErrorChanged};
  Field<bool> menuBarIconVisible{*this, &MacPowerSettingsModel::menuBarIconVisibleChanged, true};
  // A login-item change runs.
  Field<bool> loginChanging{*this, &MacPowerSettingsModel::loginChangingChanged};
  // This process owns the global shortcuts; set by the application delegate.
  Field<bool> controllerAllowed{*this, &MacPowerSettingsModel::controllerAllowedChanged};

  // The registration status of the login item in use: it changes when the
  // user allows or removes the item. Published on every write.
  platform::LoginItemStatus loginStatus() const { return loginStatus_; }
  void setLoginStatus(platform::LoginItemStatus status);

  // The hot key of notification dismissal, worked out from `dismissUsesControlEscape`.
  NotificationDismissKey notificationDismissKey() const;

  // ---- Set by the application delegate ----
  // Asked before a change, a rotation or a login-item change starts.
  std::function<bool()> canStartOperation = [] { return true; };
  std::function<void(bool visible)> menuVisibilityChanged;
  std::function<void(bool local, bool all)> shortcutsChanged;
  std::function<void(bool arrows, bool reset)> rotationShortcutsChanged;
  // Stands in for the password alert of a change when set; only in-process
  // tests set it (nothing of the program does, and nothing outside it can).
  std::function<std::optional<MacPowerSecret>(const Host& host, MacPowerSetting setting)> authenticate;

  // ---- State the operations share (not published) ----
  // Where "showMenuBarIcon" is kept.
  platform::UserDefaults localDefaults;
  // The running read of each Mac, by address; the read removes its own entry.
  std::map<std::string, platform::CancellationToken> reads;
  // The running change or rotation, and the running login-item change.
  std::optional<TaskHandle> mutation;
  std::optional<TaskHandle> loginTask;
  // Operation generation: a running change keeps its outcome only while this holds.
  int64_t sequence = 0;
  // Read generation per Mac (missing counts as 0); entries are never removed.
  std::map<std::string, int64_t> readVersions;

  // ---- Operations ----
  // The record of the Mac that shows the connected screen `screenID`
  // ("<device>/<uuid>"), or none.
  std::optional<Host> host(const std::optional<std::string>& screenID) const;
  // Brings the records up to date with the desk's Macs and starts a read of
  // every Mac that has none running.
  virtual void refresh();
  // Re-reads the menu-bar icon setting and the shortcut settings, closed or
  // not, and calls the callbacks for what changed.
  virtual void reloadShortcutPreferences();
  // Store the given switches (absent ones stay as stored) in the shared
  // store, from any process at any time; a failed write goes to `error`.
  void enableShortcut(std::optional<bool> local = std::nullopt, std::optional<bool> all = std::nullopt,
                      std::optional<bool> dismiss = std::nullopt,
                      std::optional<bool> dismissControlEscape = std::nullopt);
  void selectNotificationDismissKey(NotificationDismissKey key);
  void enableRotationShortcut(std::optional<bool> arrows = std::nullopt, std::optional<bool> reset = std::nullopt);
  // Stores and applies the menu-bar preference; only where
  // `controllerAllowed` holds and the model is open.
  void setMenuBarIconVisible(bool visible);
  // Registers or unregisters the login item, one change at a time.
  void setLoginEnabled(bool enabled);
  // Changes one power or lock setting of the Mac at `address` from
  // `expected` (what the caller showed, of the snapshot `machineID`) to
  // `desired`, as the model's one running operation; asks for the login
  // password when the Mac wants it. Refused silently while anything else
  // runs; failures go to `error`.
  virtual void change(const std::string& address, const std::string& source, MacPowerSetting field,
                      MacPowerValue desired, MacPowerValue expected,
                      std::optional<std::string> machineID = std::nullopt);
  // Turns the display selected on the canvas to `degrees`; nothing when it
  // cannot be found in its Mac's rotation record.
  void rotateSelected(int64_t degrees);
  // Sends `change` to the Mac at `address` ("" is this Mac) as the model's
  // one running operation and checks the result; failures go to `error`.
  virtual void performRotation(const DisplayRotationChange& change, const std::string& address);
  // Returns once the running change or rotation, then the running login-item
  // change, then every queued login-item operation have ended.
  virtual QCoro::Task<> finishPendingOperation();
  // Stops the model: cancels every running read; nothing starts afterwards.
  virtual void close();

  QuorvaneModel* owner() const;
  bool closed() const { return closed_; }

  // Why a Mac whose helper does not offer screen rotation cannot be turned.
  static constexpr const char* oldRotationHelperMessage = "이 Mac의 Tarnwick를 업데이트해 주세요.";
  // The user-defaults key of the menu-bar preference.
  static constexpr const char* menuBarIconKey = "showMenuBarIcon";

  // For the published fields: writes carry no animation.
  AnimationHint currentAnimation() const { return {}; }

 Q_SIGNALS:
  // Before every write of a published field.
  void willChange();
  void hostsChanged();
  void isBusyChanged();
  void errorChanged();
  void localShortcutEnabledChanged();
  void allShortcutEnabledChanged();
  void dismissShortcutEnabledChanged();
  void dismissUsesControlEscapeChanged();
  void rotationShortcutEnabledChanged();
  void resetRotationShortcutEnabledChanged();
  void rotationShortcutErrorChanged();
  void loginStatusChanged();
  void menuBarIconVisibleChanged();
  void loginChangingChanged();
  void controllerAllowedChanged();

 private:
  // One Mac's read: the probe, the power read, then the rotation read.
  static QCoro::Task<> read(QPointer<MacPowerSettingsModel> self, std::string address, int64_t version,
                            platform::CancellationToken token);
  // Takes a snapshot into the record of `address`.
  void receive(const MacPowerSnapshot& snapshot, const std::string& address);
  // Takes stored switches in and calls the callbacks for what changed.
  void acceptShortcutPreferences(const ShortcutSettings& settings);
  void storeShortcutSwitches(const std::map<ShortcutSetting, bool>& changes);
  static QCoro::Task<> rotate(QPointer<MacPowerSettingsModel> self, QPointer<QuorvaneModel> owner,
                              std::string address, DisplayRotationChange change, TaskHandle handle);
  struct PowerChangeJob;
  static QCoro::Task<> changeSetting(QPointer<MacPowerSettingsModel> self, QPointer<QuorvaneModel> owner,
                                     PowerChangeJob job, TaskHandle handle);
  // The change request sent again with the user's password: the reply, the
  // error met, or none when the change ends quietly (cancelled, or the model
  // moved on while the password was asked).
  static QCoro::Task<std::optional<Expected<RPCResponse, QuorvaneError>>> authorisedResend(
      QPointer<MacPowerSettingsModel> self, QPointer<QuorvaneModel> owner, const PowerChangeJob& job);
  // What `error` shows for a failure's message.
  static std::string failureText(const std::string& message);
  static QCoro::Task<> changeLogin(QPointer<MacPowerSettingsModel> self, bool enabled, AppBundle bundle,
                                   TaskHandle handle);

  // Whether a probe's reply lists `capability`.
  static bool offers(const RPCResponse& reply, std::string_view capability);
  int64_t readVersion(const std::string& address) const;
  // Whether a read started at `version` may still write.
  bool readWanted(const std::string& address, int64_t version, const platform::CancellationToken& token) const;
  // A failed read, or rotation read, written while the read is still wanted.
  void failRead(const std::string& address, int64_t version, const platform::CancellationToken& token,
                const std::string& message);
  void failRotation(const std::string& address, int64_t version, const platform::CancellationToken& token,
                    const std::string& message);
  // Changes the record of `address` in place; false when there is none.
  bool updateHost(const std::string& address, const std::function<void(Host&)>& change);

  QVariantList hostList() const;
  bool busyValue() const { return isBusy; }
  QVariant errorText() const;
  bool localShortcutValue() const { return localShortcutEnabled; }
  bool allShortcutValue() const { return allShortcutEnabled; }
  bool dismissShortcutValue() const { return dismissShortcutEnabled; }
  bool controlEscapeValue() const { return dismissUsesControlEscape; }
  bool rotationShortcutValue() const { return rotationShortcutEnabled; }
  bool resetRotationShortcutValue() const { return resetRotationShortcutEnabled; }
  QVariant rotationShortcutErrorText() const;
  int loginStatusValue() const { return static_cast<int>(loginStatus_); }
  bool menuBarIconValue() const { return menuBarIconVisible; }
  bool loginChangingValue() const { return loginChanging; }
  bool controllerAllowedValue() const { return controllerAllowed; }

  QPointer<QuorvaneModel> owner_;
  platform::LoginItemStatus loginStatus_ = platform::LoginItemStatus::notRegistered;
  bool closed_ = false;
};

}  // namespace tw
