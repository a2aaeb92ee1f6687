// The launch of every role: which notifications each role obeys, the
// change monitors' callbacks and the one-second poll timer, and the handlers
// of those notifications. The bus carries only the processes of this user,
// so any of them may ask for a quit, a display blanking or a status report.

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>

#include "app/common/app_presentation.hpp"
#include "app/shell/quorvane_delegate.hpp"
#include "bundle/app_build_scope.hpp"
#include "contracts/display_blanking_command.hpp"
#include "controller/model/quorvane_model.hpp"
#include "desk/desk_signals.hpp"
#include "diagnostics/runtime_diagnostics.hpp"
#include "observation/log_query_window.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {

namespace {

constexpr const char* kLaunchRemoteConfigurationChanged = "com.vesk.Quorvane.remoteConfigurationChanged";
constexpr const char* kLaunchShowPermissionsArgument = "--show-permissions";
constexpr double kLaunchBlankingMaximumAge = 10;
constexpr auto kLaunchScreenDelay = std::chrono::milliseconds(150);

using LaunchStage = DebugFlightRecorder::Stage;
using LaunchAction = DebugFlightRecorder::Action;
using LaunchReason = DebugFlightRecorder::Reason;

// Clears `displayRefresh` when it still holds this refresh, and ends the
// handle, on every way out.
struct LaunchRefreshEnd {
  QPointer<QuorvaneDelegate> self;
  TaskHandle handle;
  ~LaunchRefreshEnd() {
    if (self && self->displayRefresh == handle) self->displayRefresh.reset();
    handle.finish();
  }
};

}  // namespace

DelegateRole QuorvaneDelegate::role() const {
  if (environment_.role) return *environment_.role;
  if (AppBuildScope::isBackground(environment_.bundle)) return DelegateRole::backgroundController;
  if (AppBuildScope::isSettingsClient(environment_.bundle)) return DelegateRole::settingsClient;
  return DelegateRole::legacyController;
}

void QuorvaneDelegate::applicationDidFinishLaunching() {
  const QPointer<QuorvaneDelegate> self(this);
  const DelegateRole launchRole = role();
  const bool background = launchRole == DelegateRole::backgroundController;
  const std::string identifier = environment_.bundle.identifier().value_or(std::string(AppBuildScope::productionID));

  updateApplicationMenuName();
  observe(kLaunchRemoteConfigurationChanged,
          [](QuorvaneDelegate& delegate, const platform::DistributedNotification& note) {
            delegate.remoteConfigurationChanged(note);
          });
  if (environment_.installPermissionObservation) {
    const auto current = environment_.permissionContext;
    environment_.installPermissionObservation([current] { return current ? current() : AppPermissionContext(); });
  }
  if (!background) {
    observe(identifier + ".showPermissions", [](QuorvaneDelegate& delegate, const platform::DistributedNotification&) {
      if (delegate.environment_.showPermissionsWindow) delegate.environment_.showPermissionsWindow();
    });
  }
  displayBlanking().physicalInputRestored = [self] {
    if (self) self->restoreOtherDisplaysAfterPhysicalInput();
  };
  recorder().record(LaunchStage::app, LaunchAction::begin);
  observe(identifier + ".runtimeStatus", [](QuorvaneDelegate& delegate, const platform::DistributedNotification& note) {
    (void)delegate.runtimeStatusRequested(note);
  });
  observe(AppPresentation::powerPolicyChanged(),
          [](QuorvaneDelegate& delegate, const platform::DistributedNotification&) { delegate.powerPolicyChanged(); });
  if (!background) {
    const auto& arguments = environment_.arguments;
    if (std::find(arguments.begin(), arguments.end(), kLaunchShowPermissionsArgument) != arguments.end()) {
      QTimer::singleShot(0, this, [self] {
        if (self && self->environment_.showPermissionsWindow) self->environment_.showPermissionsWindow();
      });
    }
  }

  if (launchRole == DelegateRole::settingsClient) {
    observer = observeToken(identifier + ".quit", [](QuorvaneDelegate& delegate, const platform::DistributedNotification&) {
      delegate.quitRequested(true);
    });
  } else {
    const auto blanking = [](QuorvaneDelegate& delegate, const platform::DistributedNotification& note) {
      delegate.displayBlankingRequested(note);
    };
    observe(identifier + ".displayBlanking", blanking);
    if (background) observe(AppPresentation::rootID(environment_.bundle) + ".displayBlanking", blanking);
    displayChanges().changed = [self](uint32_t flags) {
      if (self) self->localDisplayChanged(flags);
    };
    (void)displayChanges().start();
    nativeChanges().changed = [self] {
      if (self) self->universalControlChanged();
    };
    nativeChanges().startIfNeeded(platform::uptimeSeconds(clock()));
    observer = observeToken(identifier + ".quit", [](QuorvaneDelegate& delegate, const platform::DistributedNotification&) {
      delegate.quitRequested(false);
    });
    deskObserver = observeToken(std::string(DeskSignals::deskEdit),
                                [](QuorvaneDelegate& delegate, const platform::DistributedNotification&) {
                                  delegate.deskEditRequested();
                                });
    observe(std::string(DeskSignals::committed),
            [](QuorvaneDelegate& delegate, const platform::DistributedNotification&) { delegate.deskCommitted(); });
    observe(std::string(DeskSignals::remoteChanged),
            [](QuorvaneDelegate& delegate, const platform::DistributedNotification&) { delegate.remoteDeskChanged(); });
    if (environment_.observeScreenParameters) {
      screenObserver = environment_.observeScreenParameters([self] {
        if (self) self->screenParametersChanged();
      });
    }
  }

  timer = std::make_unique<QTimer>();
  timer->setInterval(1000);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer.get(), &QTimer::timeout, this, [self] { pollTick(self); });
  timer->start();
}

QCoro::Task<> QuorvaneDelegate::pollTick(QPointer<QuorvaneDelegate> self) {
  if (!self) co_return;
  co_await self->pollChanges();
}

QuorvaneDelegate::ObserverToken QuorvaneDelegate::observeToken(const std::string& name, Handler handler) {
  if (!environment_.center) return nullptr;
  const QPointer<QuorvaneDelegate> self(this);
  auto alive = std::make_shared<bool>(true);
  const std::weak_ptr<bool> weakAlive = alive;
  (void)environment_.center->observe(name, [self, weakAlive, handler](const platform::DistributedNotification& note) {
    if (weakAlive.expired()) return;
    if (self) handler(*self, note);
  });
  return alive;
}

void QuorvaneDelegate::observe(const std::string& name, Handler handler) {
  if (auto token = observeToken(name, std::move(handler))) syncObservers.push_back(std::move(token));
}

std::string QuorvaneDelegate::replyFolder() const {
  if (!environment_.temporaryFolder.empty()) return environment_.temporaryFolder;
  auto folder = platform::userTemporaryFolder();
  return folder ? *folder : std::string();
}

// ---- Handlers ----

void QuorvaneDelegate::remoteConfigurationChanged(const platform::DistributedNotification& notification) {
  if (notification.object != environment_.bundle.identifier()) return;
  QTimer::singleShot(0, this, [self = QPointer<QuorvaneDelegate>(this)] {
    if (!self || self->terminating || self->remoteReloadTask) return;
    std::unique_ptr<RemoteMacController> old = std::move(self->remoteMac);
    const TaskHandle handle;
    self->remoteReloadTask = handle;
    reloadRemoteMac(self, std::move(old), handle);
  });
}

QCoro::Task<> QuorvaneDelegate::reloadRemoteMac(QPointer<QuorvaneDelegate> self,
                                                std::unique_ptr<RemoteMacController> old, TaskHandle handle) {
  co_await nextMainLoopTurn();
  if (old) co_await old->close();
  if (self && self->remoteReloadTask == handle) self->remoteReloadTask.reset();
  handle.finish();
}

bool QuorvaneDelegate::runtimeStatusRequested(const platform::DistributedNotification& notification) {
  const QPointer<QuorvaneDelegate> self(this);
  return RuntimeDiagnostics::answer(
      notification,
      [self]() -> std::map<std::string, json::Json> {
        if (!self) return {};
        return self->runtimeStatus();
      },
      replyFolder(), platform::wallSeconds(clock()));
}

void QuorvaneDelegate::powerPolicyChanged() {
  if (macPowerSettings) macPowerSettings->reloadShortcutPreferences();
  const platform::UserDefaults defaults = AppBuildScope::policyDefaults(environment_.bundle);
  (void)defaults.synchronize();
  const bool automatic = defaults.boolValue("automaticRestore").value_or(true);
  if (model_ && model_->automaticRestore.get() != automatic) model_->automaticRestore = automatic;
}

void QuorvaneDelegate::displayBlankingRequested(const platform::DistributedNotification& notification) {
  if (!notification.object) return;
  const auto& info = notification.userInfo;
  if (!info.is_object() || !info.contains("requestedAt") || !info["requestedAt"].is_number()) return;
  if (!info.contains("action") || !info["action"].is_string()) return;
  const std::string action = info["action"].get<std::string>();
  if (!DisplayBlankingCommand::valid(action)) return;
  const double requestedAt = info["requestedAt"].get<double>();
  const double now = platform::wallSeconds(clock());
  if (!std::isfinite(requestedAt) || requestedAt > now || now - requestedAt >= kLaunchBlankingMaximumAge) return;
  blankingChange(QPointer<QuorvaneDelegate>(this), *notification.object, requestedAt, action);
}

QCoro::Task<> QuorvaneDelegate::blankingChange(QPointer<QuorvaneDelegate> self, std::string token,
                                               double requestedAt, std::string action) {
  co_await nextMainLoopTurn();
  if (!self || self->terminating) co_return;
  DisplayBlankingController& blanking = self->displayBlanking();
  const bool enable = action == "toggle" ? !blanking.active() && !blanking.needsRecovery() : action == "on";
  const auto result = co_await blanking.set(enable);
  if (!self || self->terminating) co_return;
  std::map<std::string, json::Json> fields;
  if (result) {
    if (!blanking.needsRecovery()) self->allMacDisplaySleep().confirmedRestored("");
    fields = {{"ok", true}, {"active", blanking.active()}};
  } else {
    fields = {{"ok", false}, {"error", result.error().message}};
  }
  (void)RuntimeDiagnostics::reply(token, requestedAt, fields, self->replyFolder(),
                                  platform::wallSeconds(self->clock()), kLaunchBlankingMaximumAge);
}

void QuorvaneDelegate::quitRequested(bool ignoresBusy) {
  QTimer::singleShot(0, this, [self = QPointer<QuorvaneDelegate>(this), ignoresBusy, request = environment_.requestTermination] {
    if (!ignoresBusy && self && self->model_ && self->model_->busy.get()) return;
    if (request) request();
  });
}

void QuorvaneDelegate::deskEditRequested() {
  if (model_) deskEditRun(model_);
}

QCoro::Task<> QuorvaneDelegate::deskEditRun(QPointer<QuorvaneModel> model) {
  co_await nextMainLoopTurn();
  if (!model) co_return;
  const ControlContext context;
  co_await model->processDeskRequests(context);
}

void QuorvaneDelegate::deskCommitted() {
  recorder().record(LaunchStage::hint, LaunchAction::request, std::nullopt, LaunchReason::commitHint);
  requestSync("commitHint", false);
  outgoingPulse().request(false, LaunchReason::commitHint);
}

void QuorvaneDelegate::remoteDeskChanged() {
  if (model_) LogQueryWindow::note(model_->storage.string(), platform::uptimeSeconds(clock()));
  recorder().record(LaunchStage::hint, LaunchAction::request, std::nullopt, LaunchReason::remoteHint);
  requestSync("remoteHint", true);
  requestGeometry("remoteHint", true);
}

void QuorvaneDelegate::screenParametersChanged() {
  if (displayChanges().coversAppKitNotification(platform::uptimeSeconds(clock()))) return;
  if (displayRefresh) {
    recorder().record(LaunchStage::hint, LaunchAction::coalesce, std::nullopt, LaunchReason::localHint,
                      {{"appKitDelayMs", 150}});
    displayRefresh->cancel();
  }
  const TaskHandle handle;
  displayRefresh = handle;
  screenRefresh(QPointer<QuorvaneDelegate>(this), handle);
}

QCoro::Task<> QuorvaneDelegate::screenRefresh(QPointer<QuorvaneDelegate> self, TaskHandle handle) {
  const LaunchRefreshEnd end{self, handle};
  const bool slept =
      co_await platform::ClockSleep::forDuration(self->clock(), kLaunchScreenDelay, handle.cancellation());
  if (!slept) co_return;
  if (!self || handle.isCancelled()) co_return;
  self->displayRefresh.reset();
  if (self->displayChanges().coversAppKitNotification(platform::uptimeSeconds(self->clock()))) {
    self->recorder().record(LaunchStage::hint, LaunchAction::skip, std::nullopt, LaunchReason::localHint, {},
                            {{"coveredByCG", true}});
    co_return;
  }
  self->localDisplayChanged(std::nullopt);
}

}  // namespace tw
