#include "app/shell/display_off_commands.hpp"

#include <algorithm>
#include <utility>

#include "app/displays/display_off_requests.hpp"
#include "app/shell/quorvane_delegate.hpp"
#include "contracts/display_sleep_target.hpp"
#include "controller/model/quorvane_model.hpp"
#include "rpc/display_sleep_command.hpp"

namespace tw {

namespace {

using RPCFailure = AllMacDisplaySleepOperation::RPCFailure;

constexpr const char* kDisplayOffSettingsBusy = "디스플레이 설정 적용이 끝난 뒤 다시 시도해 주세요.";
constexpr const char* kFocusMappingNotRestored = "방해금지 모드 키 복원을 확인하지 못했습니다.";

// Clears the task's field and ends its handle on every way out of the task.
struct DisplayOffTaskEnd {
  QPointer<QuorvaneDelegate> self;
  TaskHandle handle;
  std::optional<TaskHandle> QuorvaneDelegate::*field;
  ~DisplayOffTaskEnd() {
    if (self && (*self).*field == handle) ((*self).*field).reset();
    handle.finish();
  }
};

bool turnsDisplaysBackOn(const RPCRequest& request) {
  return request.operation == DisplaySleepCommand::operation && request.token == std::string("off");
}

QCoro::Task<Expected<void, QuorvaneError>> displayOffPreflight(QPointer<QuorvaneDelegate> self, bool thisMac) {
  if (!thisMac) co_return Expected<void, QuorvaneError>{};
  if (!self) co_return Unexpected{QuorvaneError("앱이 종료되었습니다.")};
  co_return co_await self->displayBlanking().validateStart();
}

}  // namespace

QCoro::Task<Expected<RPCResponse, RPCFailure>> DisplayOffCommands::request(QPointer<QuorvaneDelegate> self,
                                                                           std::string address, RPCRequest request,
                                                                           platform::TaskContext context) {
  if (!self) co_return Unexpected{RPCFailure::cancellation()};
  if (!turnsDisplaysBackOn(request)) {
    if (self->terminating || context.cancellation.isCancelled()) co_return Unexpected{RPCFailure::cancellation()};
    if (QuorvaneModel* model = self->model(); model && DisplayOffRequests::modelBusy(*model)) {
      co_return Unexpected{RPCFailure::failure(QuorvaneError(kDisplayOffSettingsBusy))};
    }
  }
  if (!address.empty() || request.operation != DisplaySleepCommand::operation) {
    co_return co_await DisplayOffRequests::modelRPC(self->model(), std::move(address), std::move(request),
                                                  std::move(context));
  }
  try {
    (void)DisplaySleepCommand::execute(request, [] {});
  } catch (const QuorvaneError& refused) {
    co_return Unexpected{RPCFailure::failure(refused)};
  }
  const auto set = co_await self->displayBlanking().set(request.token == std::string("on"));
  if (!set) co_return Unexpected{RPCFailure::failure(set.error())};
  RPCResponse reply;
  reply.ok = true;
  reply.details = std::string(DisplaySleepCommand::acknowledgement);
  co_return reply;
}

namespace {

QCoro::Task<> displaySleepRun(QPointer<QuorvaneDelegate> self, TaskHandle handle,
                              std::vector<DisplaySleepTarget> targets, bool enabled) {
  const DisplayOffTaskEnd end{self, handle, &QuorvaneDelegate::displaySleepTask};
  co_await nextMainLoopTurn();
  if (!self) co_return;
  const bool thisMac = std::any_of(targets.begin(), targets.end(), [](const auto& t) { return t.address.empty(); });
  AllMacDisplaySleepOperation::Preflight check = [self, thisMac](platform::TaskContext) {
    return displayOffPreflight(self, thisMac);
  };
  AllMacDisplaySleepOperation::RPC rpc = [self](std::string address, RPCRequest request,
                                                platform::TaskContext context) {
    return DisplayOffCommands::request(self, std::move(address), std::move(request), std::move(context));
  };
  const platform::TaskContext context{handle.cancellation()};
  const auto report = co_await self->allMacDisplaySleep().run(std::move(targets), enabled, std::move(check),
                                                              std::move(rpc), context);
  if (!self || self->terminating || handle.isCancelled() || !report) co_return;
  const auto message = report->failureMessage();
  QuorvaneModel* model = self->model();
  if (!message || !model) co_return;
  model->error = *message;
  model->displaySleepError = *message;
  const auto& environment = self->environment();
  if (enabled && thisMac && environment.checkInputMonitoring && !environment.checkInputMonitoring()) {
    // Without Input Monitoring the displays could not come back on input:
    // the way to grant it helps more than the failure.
    if (self->role() == DelegateRole::backgroundController) {
      if (environment.showPermissionsFromBackground) environment.showPermissionsFromBackground();
    } else if (environment.showPermissionsWindow) {
      environment.showPermissionsWindow();
    }
    co_return;
  }
  if (self->monitorMenu) self->monitorMenu->presentFailure(*message);
}

QCoro::Task<> shortcutUpdateRun(QPointer<QuorvaneDelegate> self, TaskHandle handle,
                                std::optional<TaskHandle> previous, int64_t generation, bool local, bool all,
                                bool dismissEnabled, NotificationDismissKey key) {
  const DisplayOffTaskEnd end{self, handle, &QuorvaneDelegate::shortcutUpdate};
  co_await nextMainLoopTurn();
  if (previous) co_await previous->done();
  if (!self || self->shortcutGeneration != generation || self->terminating) co_return;

  self->localDisplaySleepShortcut->close();
  self->allMacDisplaySleepShortcut->close();
  self->notificationDismissShortcut->close();
  self->displaySleepShortcutError.reset();
  self->notificationShortcutError.reset();

  const auto& environment = self->environment();
  const bool allowed = AllMacDisplaySleepShortcut::allowed(environment.bundle, environment.arguments);
  if (auto started = self->localDisplaySleepShortcut->start(local && allowed, [self] {
        if (self) self->turnOffMacDisplays(std::string());
      });
      !started) {
    self->displaySleepShortcutError = started.error().errorDescription();
  }
  if (auto started = self->allMacDisplaySleepShortcut->start(all && allowed, [self] {
        if (self) self->turnOffAllMacDisplays();
      });
      !started) {
    self->displaySleepShortcutError = started.error().errorDescription();
  }

  const bool restored = co_await self->focusKeyMapping().close(true);
  if (!self) co_return;
  if (!restored) {
    // The dismiss key stays off and nothing is shown, as the key may still
    // be remapped; the failure is kept where the runtime status reads it.
    self->notificationShortcutError = kFocusMappingNotRestored;
    self->recorder().record(DebugFlightRecorder::Stage::app, DebugFlightRecorder::Action::fail, generation,
                            DebugFlightRecorder::Reason::incomplete);
    self->count("shortcut.focusMapping.closeFailed");
    co_return;
  }
  if (self->shortcutGeneration != generation || self->terminating) co_return;

  if (allowed && dismissEnabled) {
    self->notificationDismissShortcut = environment.makeNotificationDismissShortcut
                                            ? environment.makeNotificationDismissShortcut(key)
                                            : std::make_unique<NotificationDismissShortcut>(key);
    if (auto started = self->notificationDismissShortcut->start(true, [self] {
          if (self) self->dismissVisibleNotifications();
        });
        !started) {
      self->notificationDismissShortcut->close();
      self->notificationShortcutError = started.error().errorDescription();
    } else if (NotificationDismissKeyInfo::requiresFocusMapping(key)) {
      const auto mapped = co_await self->focusKeyMapping().start();
      if (!self) co_return;
      if (!mapped) {
        self->notificationDismissShortcut->close();
        self->notificationShortcutError = mapped.error().errorDescription();
      }
    }
  }
  const auto& shown = self->displaySleepShortcutError ? self->displaySleepShortcutError : self->notificationShortcutError;
  if (shown && self->monitorMenu) self->monitorMenu->presentFailure(*shown);
}

}  // namespace

void DisplayOffCommands::turnOffMacDisplays(QuorvaneDelegate& delegate, std::optional<std::string> address) {
  QuorvaneModel* model = delegate.model();
  if (delegate.terminating || !model) return;
  if (delegate.displaySleepTask) {
    // A second press while a request runs brings every display back.
    delegate.restoreOtherDisplaysAfterPhysicalInput();
    return;
  }
  if (delegate.physicalWakeTask) return;
  auto targets = delegate.allMacDisplaySleep().includingRestores(
      DisplaySleepTarget::configured(model->peers, model->coordinatorAddress));
  if (address) std::erase_if(targets, [&](const DisplaySleepTarget& target) { return target.address != *address; });
  DisplayBlankingController& blanking = delegate.displayBlanking();
  const bool enabled =
      !(blanking.active() || blanking.needsRecovery() || delegate.allMacDisplaySleep().needsRestore(targets));
  if (enabled && delegate.macPowerSettings && delegate.macPowerSettings->isBusy.get()) return;
  model->displaySleepError = std::nullopt;
  delegate.count(address ? "blanking.request.local" : "blanking.request.all");
  if (targets.empty()) return;
  const TaskHandle handle;
  delegate.displaySleepTask = handle;
  displaySleepRun(QPointer<QuorvaneDelegate>(&delegate), handle, std::move(targets), enabled);
}

void DisplayOffCommands::updateDisplaySleepShortcuts(QuorvaneDelegate& delegate, bool local, bool all) {
  const int64_t generation = ++delegate.shortcutGeneration;
  std::optional<TaskHandle> previous = delegate.shortcutUpdate;
  MacPowerSettingsModel* settings = delegate.macPowerSettings.data();
  const bool dismissEnabled = settings && settings->dismissShortcutEnabled.get();
  const NotificationDismissKey key = settings ? settings->notificationDismissKey() : NotificationDismissKey::focus;
  const TaskHandle handle;
  delegate.shortcutUpdate = handle;
  shortcutUpdateRun(QPointer<QuorvaneDelegate>(&delegate), handle, std::move(previous), generation, local, all,
                    dismissEnabled, key);
}

}  // namespace tw
