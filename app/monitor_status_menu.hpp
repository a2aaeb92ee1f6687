#pragma once

#include <qcoro/qcorotask.h>

#include <QMetaObject>
#include <QObject>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/task_handle.hpp"
#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/display_rotation_change.hpp"
#include "platform/defaults.hpp"
#include "platform/workspace.hpp"
#include "rpc/operations/all_mac_display_sleep_operation.hpp"

namespace tw {

class AppPermissionsModel;
class MonitorControls;
class MonitorHardware;
class MonitorHUD;
class MonitorMenuDismissal;
class MonitorMenuFade;
class MonitorMenuWindows;
class QuorvaneModel;
struct MonitorControlState;
struct MonitorMenuEvent;

namespace platform {
class Clock;
class Displays;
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
  virtual json::Json diagnostics() const { return json::Json::object(); }
  virtual bool isInstalled() const;
  virtual void refreshKeyboardPermission() {}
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
  bool keyTapEnabled_ = false;
  std::optional<std::string> keyTapFault_;
  std::optional<TaskHandle> refreshTask_;
  std::shared_ptr<void> wakeObserver_, foregroundObserver_, screenObserver_, screensSleepObserver_,
      screensWakeObserver_;
  QMetaObject::Connection activeObserver_, contentObserver_, nameObserver_, permissionObserver_;
  std::optional<TaskHandle> nativePollTask_, nativeHintTask_;
  Names names_;
  Available powerAvailable_;
  bool closed_ = false;
  std::optional<DisplayRotationChange> rotationTarget_;
  // The timestamp of the click being handled, for a close it starts.
  std::optional<double> currentInputTimestamp_;
};

}  // namespace tw
