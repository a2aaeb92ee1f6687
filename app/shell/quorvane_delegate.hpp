#pragma once

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/displays/all_mac_display_sleep_shortcut.hpp"
#include "app/permissions/app_permission_context.hpp"
#include "app/shell/application_menu.hpp"
#include "routing/runtime/desk_routing_runtime.hpp"
#include "app/displays/display_blanking_controller.hpp"
#include "app/displays/display_rotation_shortcut_keys.hpp"
#include "app/input/focus_key_mapping_controller.hpp"
#include "app/local_mcp/local_mcp_broker.hpp"
#include "app/power/mac_power_settings_model.hpp"
#include "app/status_menu/monitor_status_menu.hpp"
#include "app/input/notification_dismiss_controller.hpp"
#include "app/input/notification_dismiss_shortcut.hpp"
#include "app/remote_mac/remote_mac_controller.hpp"
#include "app/common/task_handle.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "bundle/app_bundle.hpp"
#include "rpc/operations/all_mac_display_sleep_operation.hpp"
#include "rpc/operations/shortcut_settings_synchronizer.hpp"
#include "desk/sync_pulse.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "observation/native_change_monitor.hpp"
#include "observation/native_display_change_monitor.hpp"
#include "observation/observation_schedule.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/mac/services/distributed_center.hpp"

namespace tw {

class QuorvaneDelegate;
class QuorvaneModel;

// The role a running copy of the application takes.
enum class DelegateRole { backgroundController, settingsClient, legacyController };

// Everything the application delegate reaches outside itself. The default
// value is the running program's own; a test puts its clock, recorder,
// doubles of the components and its own hooks in.
struct QuorvaneDelegateEnvironment {
  // Both outlive the delegate.
  const platform::Clock* clock = &platform::Clock::system();
  DebugFlightRecorder* recorder = &DebugFlightRecorder::shared();
  // The running bundle and the process's arguments (the program's path first).
  AppBundle bundle = AppBundle::main();
  std::vector<std::string> arguments;

  // Makers of the components the delegate owns; an empty one makes the
  // component itself.
  std::function<std::unique_ptr<DisplayBlankingController>()> makeDisplayBlanking;
  std::function<std::unique_ptr<AllMacDisplaySleepShortcut>(AllMacDisplaySleepShortcut::Scope)>
      makeDisplaySleepShortcut;
  std::function<std::unique_ptr<FocusKeyMappingController>()> makeFocusKeyMapping;
  std::function<std::unique_ptr<NotificationDismissShortcut>(NotificationDismissKey)> makeNotificationDismissShortcut;
  std::function<std::unique_ptr<NotificationDismissController>()> makeNotificationDismiss;
  std::function<std::unique_ptr<DisplayRotationShortcutKeys>()> makeRotationShortcuts;
  std::function<std::unique_ptr<DeskRoutingRuntime>()> makeRouting;
  // The status menu comes only from its maker (the program's entry gives
  // one, as only programs that show views have a menu): empty, none.
  std::function<std::unique_ptr<MonitorStatusMenu>(bool forceSoftwareDimming)> makeMonitorMenu;
  std::function<std::unique_ptr<NativeDisplayChangeMonitor>()> makeDisplayChanges;

  // Display off and its hot keys; by default the delegate's display-off
  // commands. Empty: nothing happens.
  std::function<void(QuorvaneDelegate&, std::optional<std::string> address)> turnOffMacDisplays;
  std::function<void(QuorvaneDelegate&, bool local, bool all)> updateDisplaySleepShortcuts;
  // Whether this process may listen to input (Input Monitoring), and the
  // background agent's way to show the permissions window; by default this
  // Mac's. Empty: not checked, nothing shown.
  std::function<Expected<void, QuorvaneError>()> checkInputMonitoring;
  std::function<void()> showPermissionsFromBackground;

  // Posts a distributed notification with no object and no user information
  // on this Mac's bus, delivered at once.
  std::function<void(const std::string& name)> postDistributed;
  // The application's main menu; none when it has none.
  std::function<ApplicationMenu*()> mainMenu;
  // Refreshes the shared permissions model; empty: nothing to refresh.
  std::function<void()> refreshPermissions;

  // The process's role; none: the running bundle's.
  std::optional<DelegateRole> role;
  // This Mac's notification bus, outliving the delegate; none: the launch
  // observes no distributed notification.
  platform::DistributedCenter* center = nullptr;
  // Where runtime replies are written; empty: the per-user temporary folder.
  std::string temporaryFolder;
  // Observes the screen-parameters notification: by default the display
  // system's; empty: nothing is observed.
  std::function<std::shared_ptr<void>(std::function<void()> handler)> observeScreenParameters;
  // Asks the application to terminate; empty: nothing happens.
  std::function<void()> requestTermination;
  // Shows the permissions window; empty: nothing happens.
  std::function<void()> showPermissionsWindow;
  // The shared permissions model: installing its observation with the
  // provider of the current context, and passing it a new context. Empty:
  // nothing happens.
  std::function<void(std::function<AppPermissionContext()> provider)> installPermissionObservation;
  std::function<void(const AppPermissionContext&)> updatePermissionContext;
  std::function<AppPermissionContext()> permissionContext;
  // Makers of the services the poll starts; an empty one makes the service itself.
  std::function<std::unique_ptr<LocalMCPBroker>(QuorvaneModel&, NativeActionServices::Allowed,
                                                NativeActionServices::Menu, NotificationDismissController&)>
      makeLocalMCP;
  std::function<std::unique_ptr<RemoteMacController>(QuorvaneModel&, NativeActionServices::Allowed,
                                                     NativeActionServices::Menu, NotificationDismissController&)>
      makeRemoteMac;
  // The application object whose windows the runtime status report counts,
  // outliving the delegate; none: no windows.
  const platform::Application* application = nullptr;

  QuorvaneDelegateEnvironment();
};

// The application delegate of every role of the application (background
// agent, settings client, legacy controller). It owns the long-lived parts
// of the process that are not part of the central model, holds the central
// model and the Mac settings page model weakly, and turns change hints into
// passes of its four coalescing pulses. Main thread only; its long
// operations are tasks that hold it weakly and check it after every
// co_await.
//
// The fields follow one fixed order. A variable field is a public member (or,
// for `model`, a getter and a setter, since attaching runs steps); a fixed
// component is made in the constructor, kept for the delegate's life and
// reached through its getter; a pulse is made by its getter on first use.
class QuorvaneDelegate : public QObject {
  Q_OBJECT

  const QuorvaneDelegateEnvironment environment_;

 public:
  // An observer registration: dropping the last copy removes the observer.
  using ObserverToken = std::shared_ptr<void>;

  explicit QuorvaneDelegate(QuorvaneDelegateEnvironment environment = QuorvaneDelegateEnvironment(),
                            QObject* parent = nullptr);
  ~QuorvaneDelegate() override;
  QuorvaneDelegate(const QuorvaneDelegate&) = delete;
  QuorvaneDelegate& operator=(const QuorvaneDelegate&) = delete;

  const QuorvaneDelegateEnvironment& environment() const { return environment_; }
  const platform::Clock& clock() const { return *environment_.clock; }
  DebugFlightRecorder& recorder() const { return *environment_.recorder; }

  // ---- Fields ----
  // The central model. Attaching one clears the previous model's
  // connection-menu action, installs this delegate's and records the change.
  QuorvaneModel* model() const { return model_.data(); }
  void setModel(QuorvaneModel* model);

 private:
  QPointer<QuorvaneModel> model_;

 public:
  QPointer<MacPowerSettingsModel> macPowerSettings;
  std::unique_ptr<LocalMCPBroker> localMCP;
  std::unique_ptr<RemoteMacController> remoteMac;
  std::optional<TaskHandle> remoteReloadTask;
  ObserverToken observer;
  ObserverToken deskObserver;
  std::unique_ptr<QTimer> timer;
  ObserverToken screenObserver;
  std::vector<ObserverToken> syncObservers;
  std::optional<TaskHandle> displayRefresh;

  NativeChangeMonitor& nativeChanges() const { return *nativeChanges_; }
  NativeDisplayChangeMonitor& displayChanges() const { return *displayChanges_; }
  AllMacDisplaySleepOperation& allMacDisplaySleep() const { return *allMacDisplaySleep_; }
  DisplayBlankingController& displayBlanking() const { return *displayBlanking_; }

 private:
  const std::unique_ptr<NativeChangeMonitor> nativeChanges_;
  const std::unique_ptr<NativeDisplayChangeMonitor> displayChanges_;
  const std::unique_ptr<AllMacDisplaySleepOperation> allMacDisplaySleep_;
  const std::unique_ptr<DisplayBlankingController> displayBlanking_;

 public:
  std::unique_ptr<AllMacDisplaySleepShortcut> allMacDisplaySleepShortcut;
  std::unique_ptr<AllMacDisplaySleepShortcut> localDisplaySleepShortcut;

  FocusKeyMappingController& focusKeyMapping() const { return *focusKeyMapping_; }

 private:
  const std::unique_ptr<FocusKeyMappingController> focusKeyMapping_;

 public:
  std::unique_ptr<NotificationDismissShortcut> notificationDismissShortcut;

  NotificationDismissController& notificationDismiss() const { return *notificationDismiss_; }

 private:
  const std::unique_ptr<NotificationDismissController> notificationDismiss_;

 public:
  std::optional<std::string> notificationShortcutError;
  std::optional<TaskHandle> shortcutUpdate;
  int64_t shortcutGeneration = 0;
  std::unique_ptr<ShortcutSettingsSynchronizer> shortcutSettingsSync;

  DisplayRotationShortcutKeys& rotationShortcuts() const { return *rotationShortcuts_; }

 private:
  const std::unique_ptr<DisplayRotationShortcutKeys> rotationShortcuts_;

 public:
  std::optional<TaskHandle> physicalWakeTask;
  std::optional<TaskHandle> displaySleepTask;
  std::optional<std::string> displaySleepShortcutError;

  SyncPulse& localDisplayPulse();

 private:
  std::shared_ptr<SyncPulse> localDisplayPulse_;

 public:
  ObservationSchedule observationSchedule;
  bool polling = false;
  std::map<std::string, TaskHandle> observationReads;  // by address; "" is this Mac

  SyncPulse& geometryPulse();
  SyncPulse& syncPulse();
  SyncPulse& outgoingPulse();

 private:
  std::shared_ptr<SyncPulse> geometryPulse_;
  std::shared_ptr<SyncPulse> syncPulse_;
  std::shared_ptr<SyncPulse> outgoingPulse_;

 public:
  bool terminating = false;
  bool terminationApproved = false;
  // Named event counters; in memory only, never reset.
  std::map<std::string, int64_t> diagnosticCounts;

  DeskRoutingRuntime& routing() const { return *routing_; }

 private:
  const std::unique_ptr<DeskRoutingRuntime> routing_;

 public:
  std::unique_ptr<MonitorStatusMenu> monitorMenu;
  std::function<void()> openSettings = [] {};

  // ---- Display off and the restore after physical input ----
  // Brings back the displays of the other Macs that were turned off with
  // this Mac's, once physical input woke this Mac's. Starts a task (kept in
  // `physicalWakeTask`) unless terminating, without a model, or already
  // running; it never fails: failures go to the model's `displaySleepError`.
  void restoreOtherDisplaysAfterPhysicalInput();
  void turnOffAllMacDisplays() { turnOffMacDisplays(std::nullopt); }
  // Toggles display sleep for every Mac (no address), this Mac ("") or one
  // other Mac.
  void turnOffMacDisplays(const std::optional<std::string>& address);
  // Turns the displays of this Mac or of every Mac off from the status menu
  // and returns when the request has finished.
  QCoro::Task<Expected<void, QuorvaneError>> sleepDisplaysFromMenu(bool all);
  // (Re)registers the display-off hot keys and the notification-dismiss key.
  void updateDisplaySleepShortcuts(bool local, bool all);

  // ---- Power settings, hot keys, status menu and application menu ----
  // Attaches the Mac settings page model and installs its callbacks.
  void configurePowerSettings(MacPowerSettingsModel& settings);
  // (Re)registers the rotation hot keys.
  void updateRotationShortcuts(MacPowerSettingsModel& settings, bool arrows, bool reset);
  // Creates and starts the status menu, once.
  void installMonitorMenu(QuorvaneModel& model);
  // Closes the visible notifications; the notification-dismiss key's action.
  void dismissVisibleNotifications();
  // Puts the application's display name into the application menu.
  void updateApplicationMenuName();
  // For the local MCP broker and remote control: whether native actions may
  // run now, and the status menu, if any. Both hold the delegate weakly.
  std::function<bool()> componentAllowed();
  std::function<MonitorStatusMenu*()> componentMenu();
  // For the shortcut synchronizer: this Mac's shortcut settings changed.
  std::function<void()> shortcutSettingsChanged();

  // ---- Change pulses, hints and counters ----
  void count(const std::string& name);
  // Count "sync." or "geometry." followed by `reason`, then request the pulse.
  void requestSync(const std::string& reason, bool stabilize);
  void requestGeometry(const std::string& reason, bool stabilize);
  // A snapshot of the process for the runtime status request: every value
  // as of this moment, read only, its texts cut so that the reply fits.
  std::map<std::string, json::Json> runtimeStatus() const;
  // A display of this Mac changed; `flags` are the reconfiguration
  // callback's, none for the screen-parameters notification.
  void localDisplayChanged(std::optional<uint32_t> flags);
  // Universal Control's arrangement changed (from its log messages).
  void universalControlChanged();

  // ---- Application ----
  // Closes desk routing and clears the model's routing state.
  void synchronizeRouting();
  void applicationDidBecomeActive();
  // Only a settings client quits with its last window.
  bool applicationShouldTerminateAfterLastWindowClosed() const;
  // Wires the observers of the process's role and starts the poll timer.
  virtual void applicationDidFinishLaunching();
  // The first request to terminate is refused and starts the shutdown,
  // which asks `sender` again once it has closed everything; that request
  // is granted when nothing changed meanwhile. Without a model: at once.
  virtual platform::Application::TerminateReply applicationShouldTerminate(platform::Application& sender);
  // Stops every monitor, hot key, timer, pulse and connection; waits for nothing.
  virtual void applicationWillTerminate();

  // ---- Launch, observers and the one-second poll ----
  DelegateRole role() const;
  // One pass of the controller's main loop; the poll timer starts it.
  QCoro::Task<> pollChanges();
  // Tells the permissions model whether other Macs are used and all answered.
  void updatePermissionContext();
  // The shortcut revision a stamp advertises for the newest generation it serves.
  static std::optional<std::string> advertisedShortcutRevision(const HostObservationStamp& stamp);
  // The launch's notification handlers.
  void remoteConfigurationChanged(const platform::DistributedNotification& notification);
  bool runtimeStatusRequested(const platform::DistributedNotification& notification);
  void powerPolicyChanged();
  void displayBlankingRequested(const platform::DistributedNotification& notification);
  void quitRequested(bool ignoresBusy);
  void deskEditRequested();
  void deskCommitted();
  void remoteDeskChanged();
  void screenParametersChanged();

 protected:
  using Handler = std::function<void(QuorvaneDelegate&, const platform::DistributedNotification&)>;
  // Observes `name` on the bus for as long as the token lives; the handler
  // runs only while the delegate exists. No bus: no token.
  ObserverToken observeToken(const std::string& name, Handler handler);
  // The same, with the token kept in `syncObservers`.
  void observe(const std::string& name, Handler handler);

 private:
  std::string replyFolder() const;
  static QCoro::Task<> pollTick(QPointer<QuorvaneDelegate> self);
  static QCoro::Task<> observationRead(QPointer<QuorvaneDelegate> self, QPointer<QuorvaneModel> model,
                                       std::string host, TaskHandle handle);
  static QCoro::Task<> startRemoteMac(QPointer<QuorvaneDelegate> self);
  static QCoro::Task<> reloadRemoteMac(QPointer<QuorvaneDelegate> self, std::unique_ptr<RemoteMacController> old,
                                       TaskHandle handle);
  static QCoro::Task<> blankingChange(QPointer<QuorvaneDelegate> self, std::string token, double requestedAt,
                                      std::string action);
  static QCoro::Task<> deskEditRun(QPointer<QuorvaneModel> model);
  static QCoro::Task<> screenRefresh(QPointer<QuorvaneDelegate> self, TaskHandle handle);

 private:
  static QCoro::Task<> shutdownForTermination(QPointer<QuorvaneDelegate> self, QPointer<QuorvaneModel> model,
                                              QPointer<platform::Application> sender);
  static void approveTermination(QPointer<QuorvaneDelegate> self, QPointer<QuorvaneModel> model,
                                 QPointer<platform::Application> sender, int64_t revision,
                                 const std::string& fingerprint);
  static QCoro::Task<> physicalWakeRestore(QPointer<QuorvaneDelegate> self, TaskHandle handle,
                                           std::optional<TaskHandle> cancelled);
  static QCoro::Task<> localDisplayPass(QPointer<QuorvaneDelegate> self);
  static QCoro::Task<> geometryPass(QPointer<QuorvaneDelegate> self);
  static QCoro::Task<> syncPass(QPointer<QuorvaneDelegate> self);
  static QCoro::Task<> outgoingPass(QPointer<QuorvaneDelegate> self);
  static QCoro::Task<bool> sendSyncHint(QPointer<QuorvaneModel> model, std::string address);
  std::shared_ptr<SyncPulse> makePulse(SyncPulse::Channel channel, std::chrono::nanoseconds settlingDelay,
                                       QCoro::Task<> (*pass)(QPointer<QuorvaneDelegate>));
  void noteDisplayActivity();
  bool displaySleepBlocked() const { return terminating || displaySleepTask.has_value(); }
  static void rotationKeyPressed(QPointer<QuorvaneDelegate> self, QPointer<MacPowerSettingsModel> settings,
                                 DisplayRotationShortcut shortcut);
  static QCoro::Task<Expected<void, QuorvaneError>> menuSleep(QPointer<QuorvaneDelegate> self, bool all);
  static bool menuAvailable(QPointer<QuorvaneDelegate> self, QPointer<QuorvaneModel> model);
};

}  // namespace tw
