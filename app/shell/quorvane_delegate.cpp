#include "app/shell/quorvane_delegate.hpp"

#include <algorithm>
#include <utility>

#include "app/permissions/app_permission_actions.hpp"
#include "app/shell/display_off_commands.hpp"
#include "app/displays/display_off_requests.hpp"
#include "bundle/app_build_scope.hpp"
#include "connection_menu/physical_display_wake.hpp"
#include "contracts/display_sleep_target.hpp"
#include "controller/model/quorvane_model.hpp"
#include "desk/desk_signals.hpp"
#include "platform/mac/displays/display_reconfiguration.hpp"

namespace tw {

namespace {

constexpr const char* kDelegateSleepRunning = "화면 끄기 요청이 진행 중입니다.";
constexpr const char* kDelegateSleepNotStarted = "설정 변경이 끝난 뒤 다시 시도해 주세요.";
constexpr const char* kDelegateGone = "앱이 종료되었습니다.";

template <class T, class Make, class... Arguments>
std::unique_ptr<T> delegateComponent(const Make& make, Arguments... arguments) {
  if (make) return make(arguments...);
  return std::make_unique<T>(arguments...);
}

// A display-off hot key: the environment's, or this Mac's on the delegate's clock.
std::unique_ptr<AllMacDisplaySleepShortcut> displaySleepShortcut(const QuorvaneDelegateEnvironment& environment,
                                                                 AllMacDisplaySleepShortcut::Scope scope) {
  if (environment.makeDisplaySleepShortcut) return environment.makeDisplaySleepShortcut(scope);
  return std::make_unique<AllMacDisplaySleepShortcut>(scope, *environment.clock);
}

// Clears the restore's field and ends its handle on every way out of the
// task, cancellation and a vanished delegate included.
struct DelegatePhysicalWakeEnd {
  QPointer<QuorvaneDelegate> self;
  TaskHandle handle;
  ~DelegatePhysicalWakeEnd() {
    if (self && self->physicalWakeTask == handle) self->physicalWakeTask.reset();
    handle.finish();
  }
};

}  // namespace

QuorvaneDelegateEnvironment::QuorvaneDelegateEnvironment()
    : turnOffMacDisplays(DisplayOffCommands::turnOffMacDisplays),
      updateDisplaySleepShortcuts(DisplayOffCommands::updateDisplaySleepShortcuts),
      checkInputMonitoring([] { return PhysicalDisplayWake::checkAccess(); }),
      showPermissionsFromBackground([] { AppPermissionActions::showFromBackground(); }),
      postDistributed([](const std::string& name) { DeskSignals::post(name); }),
      observeScreenParameters([](std::function<void()> handler) {
        return platform::DisplayReconfiguration::system().observeScreenParameters(std::move(handler));
      }) {}

QuorvaneDelegate::QuorvaneDelegate(QuorvaneDelegateEnvironment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      nativeChanges_(std::make_unique<NativeChangeMonitor>(*environment_.clock)),
      displayChanges_(delegateComponent<NativeDisplayChangeMonitor>(environment_.makeDisplayChanges)),
      allMacDisplaySleep_(std::make_unique<AllMacDisplaySleepOperation>()),
      displayBlanking_(environment_.makeDisplayBlanking
                           ? environment_.makeDisplayBlanking()
                           : std::make_unique<DisplayBlankingController>(std::nullopt, 3.0, 2.0, *environment_.clock)),
      allMacDisplaySleepShortcut(displaySleepShortcut(environment_, AllMacDisplaySleepShortcut::Scope::all)),
      localDisplaySleepShortcut(displaySleepShortcut(environment_, AllMacDisplaySleepShortcut::Scope::local)),
      focusKeyMapping_(delegateComponent<FocusKeyMappingController>(environment_.makeFocusKeyMapping)),
      notificationDismissShortcut(delegateComponent<NotificationDismissShortcut>(
          environment_.makeNotificationDismissShortcut, NotificationDismissKey::focus)),
      notificationDismiss_(environment_.makeNotificationDismiss
                               ? environment_.makeNotificationDismiss()
                               : std::make_unique<NotificationDismissController>(*environment_.clock)),
      rotationShortcuts_(delegateComponent<DisplayRotationShortcutKeys>(environment_.makeRotationShortcuts)),
      routing_(delegateComponent<DeskRoutingRuntime>(environment_.makeRouting)) {}

QuorvaneDelegate::~QuorvaneDelegate() = default;

void QuorvaneDelegate::setModel(QuorvaneModel* model) {
  const QPointer<QuorvaneModel> previous = model_;
  model_ = model;
  if (previous) previous->connectionMenuInvalidated = nullptr;
  if (!model) return;
  model->connectionMenuInvalidated = [self = QPointer<QuorvaneDelegate>(this)] {
    if (self) self->outgoingPulse().request(false, DebugFlightRecorder::Reason::menuHint);
  };
  const auto reason =
      model->coordinatorAddress ? DebugFlightRecorder::Reason::follower : DebugFlightRecorder::Reason::coordinator;
  recorder().record(DebugFlightRecorder::Stage::app, DebugFlightRecorder::Action::change, std::nullopt, reason,
                    {{"peers", static_cast<int64_t>(model->peers->size())}});
}

// ---- Display off and the restore after physical input ----

void QuorvaneDelegate::restoreOtherDisplaysAfterPhysicalInput() {
  if (terminating || physicalWakeTask || !model_) return;
  std::optional<TaskHandle> cancelled;
  if (displaySleepTask) {
    displaySleepTask->cancel();
    cancelled = displaySleepTask;
  }
  const TaskHandle handle;
  physicalWakeTask = handle;
  physicalWakeRestore(QPointer<QuorvaneDelegate>(this), handle, std::move(cancelled));
}

QCoro::Task<> QuorvaneDelegate::physicalWakeRestore(QPointer<QuorvaneDelegate> self, TaskHandle handle,
                                                    std::optional<TaskHandle> cancelled) {
  const DelegatePhysicalWakeEnd end{self, handle};
  co_await nextMainLoopTurn();
  if (!self) co_return;

  const bool closed = co_await self->displayBlanking().close();
  if (!self) co_return;
  if (closed) {
    self->allMacDisplaySleep().confirmedRestored("");
  } else if (self->model_) {
    self->model_->displaySleepError = self->displayBlanking().recoveryError();
  }

  if (cancelled) {
    co_await cancelled->done();
    if (!self) co_return;
  }

  const QPointer<QuorvaneModel> model = self->model_;
  if (!model) co_return;
  std::vector<DisplaySleepTarget> targets;
  for (auto& target : self->allMacDisplaySleep().includingRestores(
           DisplaySleepTarget::configured(model->peers, model->coordinatorAddress))) {
    if (!target.address.empty()) targets.push_back(std::move(target));
  }
  const platform::TaskContext context{handle.cancellation()};
  AllMacDisplaySleepOperation::RPC rpc = [model](std::string address, RPCRequest request,
                                                 platform::TaskContext requestContext) {
    return DisplayOffRequests::modelRPC(model, std::move(address), std::move(request), std::move(requestContext));
  };
  const AllMacDisplaySleepOperation::Preflight noPreflight;
  const auto report =
      co_await self->allMacDisplaySleep().run(std::move(targets), false, noPreflight, std::move(rpc), context);
  if (!self || !report) co_return;
  if (const auto message = report->failureMessage(); message && self->model_) {
    self->model_->displaySleepError = *message;
  }
}

void QuorvaneDelegate::turnOffMacDisplays(const std::optional<std::string>& address) {
  if (environment_.turnOffMacDisplays) environment_.turnOffMacDisplays(*this, address);
}

void QuorvaneDelegate::updateDisplaySleepShortcuts(bool local, bool all) {
  if (environment_.updateDisplaySleepShortcuts) environment_.updateDisplaySleepShortcuts(*this, local, all);
}

QCoro::Task<Expected<void, QuorvaneError>> QuorvaneDelegate::sleepDisplaysFromMenu(bool all) {
  if (displaySleepBlocked() || !model_) co_return Unexpected{QuorvaneError(kDelegateSleepRunning)};
  turnOffMacDisplays(all ? std::nullopt : std::optional<std::string>(""));
  if (!displaySleepTask) co_return Unexpected{QuorvaneError(kDelegateSleepNotStarted)};

  const TaskHandle task = *displaySleepTask;
  const QPointer<QuorvaneModel> model = model_;
  co_await task.done();
  // The request's outcome is in the model; without it there is none to report.
  if (!model) co_return Unexpected{QuorvaneError(kDelegateGone)};
  if (const auto& message = model->displaySleepError.get()) co_return Unexpected{QuorvaneError(*message)};
  co_return Expected<void, QuorvaneError>();
}

// ---- Application ----

void QuorvaneDelegate::synchronizeRouting() {
  routing().close();
  if (!model_) return;
  if (model_->routingActive) model_->routingActive = false;
  if (model_->routingNotice.get()) model_->routingNotice = std::nullopt;
  if (displaySleepShortcutError) {
    model_->error = displaySleepShortcutError;
    model_->displaySleepError = displaySleepShortcutError;
  }
}

void QuorvaneDelegate::applicationDidBecomeActive() {
  updateApplicationMenuName();
  if (environment_.refreshPermissions) environment_.refreshPermissions();
}

bool QuorvaneDelegate::applicationShouldTerminateAfterLastWindowClosed() const {
  return AppBuildScope::isSettingsClient(environment_.bundle);
}

}  // namespace tw

#include "moc_quorvane_delegate.cpp"
