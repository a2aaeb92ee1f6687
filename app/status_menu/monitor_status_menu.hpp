#pragma once

#include <qcoro/qcorotask.h>

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/task_handle.hpp"
#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/display_rotation_change.hpp"
#include "monitors/monitor_error.hpp"
#include "monitors/monitor_input_tap.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/mac/services/defaults.hpp"
#include "rpc/operations/all_mac_display_sleep_operation.hpp"

namespace tw {

class AppPermissionsModel;
class MonitorControls;
class MonitorHardware;
class MonitorHUD;
class MonitorMenuDismissal;
class MonitorMenuFade;
class MonitorMenuWindows;
class QmlViewLoader;
class QuorvaneModel;
struct MonitorControlState;
struct MonitorMenuEvent;

namespace platform {
class Application;
class Clock;
class Displays;
class EventTaps;
class Permissions;
class StatusItem;
}  // namespace platform

// The status item with its popover of monitor controls (brightness, volume,
// rotation, display off), and the controls panel that stands in for the
// popover while the item is hidden. It owns the controls model, the display
// hardware, the HUD and both windows, injects into the controls model every
// operation that reaches the hardware, the HUD and the application delegate,
// and closes them all at termination, the hardware last.
//
// Without a GUI application object (a process that shows no views) it makes
// neither windows nor HUD, and shows nothing. Its members are virtual so that
// tests can stand in for it. Main thread only.
class MonitorStatusMenu : public QObject {
  Q_OBJECT

 public:
  // Performs a rotation: the action, its degrees and the request to start
  // from (none: a request for no particular display).
  using Rotate = std::function<void(DisplayRotationAction action, std::optional<int64_t> degrees,
                                    std::optional<DisplayRotationChange> change)>;
  // Turns the displays of this Mac (false) or of every Mac (true) off; the
  // menu shows the failure.
  using Sleep = std::function<QCoro::Task<Expected<void, QuorvaneError>>(bool all)>;
  // Whether the menu may offer these actions now.
  using Available = std::function<bool()>;
  // Display titles by row id; ids without a title are absent.
  using Names = std::function<std::map<std::string, std::string>(const std::vector<MonitorControlState>& states)>;

  // What the menu reaches outside itself. `system()` is this process's; a
  // test fills it with its own doubles.
  struct Environment {
    const platform::Clock* clock = nullptr;
    const platform::Displays* displays = nullptr;  // the rotation of the display under the pointer
    std::function<std::unique_ptr<MonitorHardware>(bool forceSoftwareDimming)> makeHardware;
    std::function<AppPermissionsModel&()> permissions;
    // The display under the pointer as a rotation request (no angle).
    std::function<std::optional<DisplayRotationChange>()> pointerTarget;
    // The policy defaults suite that keeps "showMenuBarIcon".
    std::function<platform::UserDefaults()> policyDefaults;
    // Posts a distributed notification with no object and no user information, at once.
    std::function<void(const std::string& name)> postDistributed;
    // Asks the settings application and the background agent to quit.
    std::function<void()> stopAll;
    // Whether the main bundle is the background agent's.
    std::function<bool()> isBackground;
    std::function<void()> showPermissionsFromBackground;
    std::function<void()> showPermissionsWindow;
    std::function<std::unique_ptr<platform::StatusItem>(bool visible)> installStatusItem;
    std::function<std::shared_ptr<void>(platform::WorkspaceNotice notice, std::function<void()> handler)>
        observeWorkspace;
    std::function<std::shared_ptr<void>(std::function<void()> handler)> observeScreenParameters;
    // The media-key tap's facilities: the session's event taps, the
    // privacy grants of `bundleID` (this application's identifier) and the
    // application in front, whose kind decides which keys the tap takes.
    platform::EventTaps* eventTaps = nullptr;
    platform::Permissions* grants = nullptr;
    std::string bundleID;
    std::function<std::optional<platform::FrontmostApplication>()> frontmost;
    // This process's application object with its windows; may answer none.
    std::function<platform::Application*()> application;
    // The engine the menu's windows are made with, shared with the process's
    // other views and outliving the menu; none: the menu has one of its own.
    QmlViewLoader* views = nullptr;

    static Environment system();
  };

  static constexpr const char* menuBarIconKey = "showMenuBarIcon";

  explicit MonitorStatusMenu(bool forceSoftwareDimming);
  MonitorStatusMenu(bool forceSoftwareDimming, Environment environment);
  ~MonitorStatusMenu() override;
  MonitorStatusMenu(const MonitorStatusMenu&) = delete;
  MonitorStatusMenu& operator=(const MonitorStatusMenu&) = delete;

  // Installs the status item, its popover, observers and key tap, once.
  virtual void start(QuorvaneModel& model, std::function<void()> openSettings, Rotate rotate, Sleep sleep,
                     Available available);
  // Opens the controls: the popover under the status button, or the
  // controls panel while the item is hidden.
  virtual void show();
  // The status button's action: opens or closes the popover.
  virtual void toggle(std::optional<double> inputTimestamp = std::nullopt);
  // Closes the popover, with a fade unless `immediately`; `event` (may be
  // null) is the input that asked for it.
  virtual void closeMenu(bool immediately, const MonitorMenuEvent* event = nullptr);
  // Reads the monitors again.
  virtual void refresh();
  // Shows or hides the menu-bar item without recording a user removal.
  virtual void setStatusItemVisible(bool visible);
  // Sets the controls' error text and shows the controls.
  virtual void presentFailure(const std::string& message);
  // The state of the status item, popover, key tap, controls and HUD, for
  // the runtime status report. Never fails.
  virtual json::Json diagnostics() const;
  virtual bool isInstalled() const;
  // Starts (or stops) the key tap for the current trust, then has the
  // permissions model look again.
  virtual void refreshKeyboardPermission();

  // For other callers than the person at the desk: a fresh read of every
  // online display, and the compare-and-set write of one display's level.
  // Both fail with the remote code "busy" while a local write is pending or
  // after termination; the write also while other display operations run.
  using Admission = std::function<Expected<void, MonitorError>()>;
  virtual QCoro::Task<Expected<std::vector<MonitorControlState>, MonitorError>> remoteRead();
  virtual QCoro::Task<Expected<double, MonitorError>> remoteWrite(std::string uuid, double expected, double desired,
                                                                  bool volume, Admission admission);

  // One text per screen (number, UUID, name and frame), sorted: equal lists
  // mean the same screens with the same names and frames.
  std::vector<std::string> screenSignature() const;
  // Closes the menu's panel, observers and running tasks, the hardware last.
  virtual QCoro::Task<> prepareForTermination();

  bool forceSoftwareDimming() const { return forceSoftwareDimming_; }
  MonitorControls& controls() { return *controls_; }
  const MonitorControls& controls() const { return *controls_; }
  bool closed() const { return closed_; }
  const std::optional<DisplayRotationChange>& rotationTarget() const { return rotationTarget_; }
  platform::StatusItem* statusItem() const { return statusItem_.get(); }
  // None without a GUI application object.
  MonitorMenuWindows* windows() const { return windows_.get(); }
  MonitorHUD* hud() const { return hud_.get(); }
  MonitorMenuFade* menuFade() const { return menuFade_.get(); }
  const AllMacDisplaySleepOperation& fallbackSleep() const { return fallbackSleep_; }
  const Names& names() const { return names_; }
  const MonitorInputTap* keyInput() const { return keyInput_.get(); }

  // What `start` was given.
  std::function<void()> openSettings;
  Rotate rotate;
  Sleep sleep;
  Available available;

 protected:
  // Keeps what `start` was given, for `start` and its stand-ins.
  void keep(std::function<void()> openSettings, Rotate rotate, Sleep sleep, Available available);

 private:
  friend struct MonitorStatusMenuWiring;
  friend struct MonitorStatusMenuTesting;

  void installStatusItem();
  void statusItemVisibilityChanged(bool visible);
  void configurePopover();
  void registerObservers();
  void showControlsPanel();
  void resizePopover();
  void startDismissal();
  void popoverWillShow();
  void popoverDidShow();
  void popoverWillClose();
  void popoverDidClose();
  void prepareRotation();
  void syncPower();
  void scheduleAfterChange(std::function<void(MonitorStatusMenu&)> work);

  // The key tap, the native poll and screen changes.
  void startKeys();
  void stopKeys();
  void updateKeySnapshot();
  void startNativePolling();
  void screenParametersChanged();
  void cancelNativeTasks();
  void restartRefresh();
  // The tap's callbacks, on the main thread, for the tap of `token`.
  void keyTapStatus(const std::string& token, bool enabled, const std::optional<std::string>& fault);
  void deliverKey(const std::string& token, const MonitorInputTap::Command& command);
  MonitorInputTap::Snapshot keySnapshot() const;
  double uptime() const;
  static QCoro::Task<> nativePoll(QPointer<MonitorStatusMenu> self, TaskHandle handle);
  static QCoro::Task<> nativeHint(QPointer<MonitorStatusMenu> self, TaskHandle handle);
  // Diagnostics parts.
  json::Json screenGeometry(const platform::DisplayBounds& topLeftFrame) const;
  json::Json monitorsReport() const;

  // The controls' injected operations.
  void injectCallbacks(QuorvaneModel& model);
  static Names titleFunction(QuorvaneModel& model);

  const bool forceSoftwareDimming_;
  Environment environment_;

  std::unique_ptr<MonitorControls> controls_;
  std::unique_ptr<MonitorHardware> hardware_;
  std::unique_ptr<MonitorHUD> hud_;
  AllMacDisplaySleepOperation fallbackSleep_;
  std::unique_ptr<platform::StatusItem> statusItem_;
  std::unique_ptr<MonitorMenuWindows> windows_;
  bool settingVisibility_ = false;
  std::unique_ptr<MonitorMenuDismissal> menuDismissal_;
  std::unique_ptr<MonitorMenuFade> menuFade_;
  std::unique_ptr<MonitorInputTap> keyInput_;
  bool keyTapEnabled_ = false;
  std::optional<std::string> keyTapFault_;
  std::string keyInputToken_;
  std::optional<TaskHandle> refreshTask_;
  std::shared_ptr<void> wakeObserver_, foregroundObserver_, screenObserver_, screensSleepObserver_,
      screensWakeObserver_;
  QMetaObject::Connection activeObserver_, contentObserver_, nameObserver_, permissionObserver_;
  std::optional<TaskHandle> nativePollTask_, nativeHintTask_;
  std::vector<std::string> screensSignature_;
  Names names_;
  Available powerAvailable_;
  std::map<std::string, int64_t> receivedKeys_, handledKeys_;
  bool closed_ = false;
  std::optional<DisplayRotationChange> rotationTarget_;
  // The timestamp of the click being handled, for a close it starts.
  std::optional<double> currentInputTimestamp_;
};

}  // namespace tw
