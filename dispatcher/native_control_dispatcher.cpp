#include "dispatcher/native_control_dispatcher.hpp"

#include <string>

#include "controller/model/quorvane_model.hpp"
#include "dispatcher/action_routing.hpp"
#include "dispatcher/control_execution_arbiter.hpp"
#include "dispatcher/native_control_dispatcher_state.hpp"
#include "platform/mac/security/console.hpp"
#include "platform/mac/security/permissions.hpp"
#include "platform/mac/services/log.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/clock_deadline.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "remote/checks/control_publication_planning.hpp"
#include "remote/control/control_environment.hpp"
#include "remote/permits/remote_capture_buffer.hpp"
#include "remote/permits/remote_native_capture.hpp"
#include "remote/permits/remote_native_console.hpp"

namespace tw {

namespace {

constexpr std::string_view kLogSubsystem = "com.vesk.Quorvane";
constexpr std::string_view kLogCategory = "NativeControl";

std::filesystem::path directoryOr(std::filesystem::path given) {
  return given.empty() ? ControlEnvironment::directory() : std::move(given);
}

}  // namespace

NativeControlDispatcher::State::State(QPointer<QuorvaneModel> owner, Allowed allowed, Authority authority, Menu menu,
                                      std::optional<ControlNotifications> notifications,
                                      std::shared_ptr<const RemoteMacSettingsInterface> given, Environment environment)
    : owner(std::move(owner)),
      allowed(std::move(allowed)),
      authority(std::move(authority)),
      menu(std::move(menu)),
      notifications(std::move(notifications)),
      directory(directoryOr(std::move(environment.directory))),
      clock(environment.clock ? *environment.clock : platform::Clock::system()),
      console(environment.console ? std::move(environment.console)
                                  : CurrentConsole([] { return RemoteNativeConsole::current(); })),
      log(environment.log ? *environment.log : platform::Log::system()),
      settings(given ? std::move(given) : std::make_shared<const RefusingRemoteMacSettings>()),
      action(environment.action ? std::move(environment.action) : Action(&NativeControlDispatcher::standardAction)),
      agentEnvironment(std::move(environment.agent)),
      exitTrace(std::move(environment.exitTrace)),
      captures(ControlExecutionArbiter::captures()),
      leases(directory.string(), clock),
      accessibilityTrusted(std::move(environment.accessibilityTrusted)),
      lockFacilities(std::move(environment.lockFacilities)),
      inputFacilities(std::move(environment.inputFacilities)),
      permissions(environment.permissions ? *environment.permissions : platform::Permissions::system()),
      platformConsole(environment.platformConsole ? *environment.platformConsole : platform::Console::system()),
      nativeCapture(environment.nativeCapture ? std::move(environment.nativeCapture)
                                              : NativeCapture([](std::string uuid, RemoteExecutionContext context,
                                                                 platform::TaskContext task) {
                                                  return RemoteNativeCapture::capture(std::move(uuid), std::move(context),
                                                                                      std::move(task));
                                                })) {}

NativeControlDispatcher::NativeControlDispatcher(QPointer<QuorvaneModel> owner, Allowed allowed, Authority authority,
                                                 Menu menu, std::optional<ControlNotifications> notifications,
                                                 std::shared_ptr<const RemoteMacSettingsInterface> settings)
    : NativeControlDispatcher(std::move(owner), std::move(allowed), std::move(authority), std::move(menu),
                              std::move(notifications), std::move(settings), Environment()) {}

NativeControlDispatcher::NativeControlDispatcher(QPointer<QuorvaneModel> owner, Allowed allowed, Authority authority,
                                                 Menu menu, std::optional<ControlNotifications> notifications,
                                                 std::shared_ptr<const RemoteMacSettingsInterface> settings,
                                                 Environment environment)
    : state_(std::make_shared<State>(std::move(owner), std::move(allowed), std::move(authority), std::move(menu),
                                     std::move(notifications), std::move(settings), std::move(environment))) {
  state_->alive = alive_;
}

NativeControlDispatcher::~NativeControlDispatcher() = default;

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> NativeControlDispatcher::execute(
    RemoteCommand command, RemoteExecutionContext context, ControlContext outer, platform::TaskContext task) {
  // The work runs in a coroutine that holds the shared state, never this
  // object, which its caller may let go while an execution still runs.
  return run(state_, std::move(command), std::move(context), std::move(outer), std::move(task));
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> NativeControlDispatcher::run(
    std::shared_ptr<State> state, RemoteCommand command, RemoteExecutionContext context, ControlContext outer,
    platform::TaskContext task) {
  auto begun = RemoteControlTaskScope::begin(outer);
  if (!begun) co_return Unexpected{RemoteError(begun.error())};
  std::optional<RemoteControlTaskScope::Execution> scope(std::move(*begun));
  auto result = co_await owned(state, std::move(command), std::move(context), scope->context(), task);
  // The token closes before the result leaves: work the execution left
  // behind finds it ended.
  scope.reset();
  co_return result;
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> NativeControlDispatcher::owned(
    std::shared_ptr<State> state, RemoteCommand command, RemoteExecutionContext context, ControlContext control,
    platform::TaskContext task) {
  auto admitted = Execution::admit(state, std::move(command), std::move(context), std::move(control), task);
  if (!admitted) co_return Unexpected{admitted.error()};
  const std::unique_ptr<Execution> execution = std::move(*admitted);
  auto refreshed = co_await execution->current(execution->context);
  if (!refreshed) {
    execution->finish();
    co_return Unexpected{refreshed.error()};
  }
  if (ControlPublicationPlanning::requiresApproval(execution->command())) {
    auto approving = approve(state, execution.get());
    const auto approved = co_await std::move(approving);
    if (!approved) {
      execution->finish();
      co_return Unexpected{approved.error()};
    }
  }
  const Action action = state->action;
  auto result = co_await action(*execution);
  execution->finish();
  co_return result;
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> NativeControlDispatcher::standardAction(
    Execution& execution) {
  return routeAction(execution);
}

QCoro::Task<> NativeControlDispatcher::close() {
  state_->stopping = true;
  state_->leases.invalidate();
  state_->captures.close();
  RemoteAgentModeController& controller = agent();
  return closing(state_, &controller);
}

// The wait is bounded: an execution may wait minutes on a worker's last line
// or without limit on the status menu, and the owner's shutdown, so the
// program's quit, must not wait with it. Executions still running keep what
// they hold and give it back through their own common exit.
QCoro::Task<> NativeControlDispatcher::closing(std::shared_ptr<State> state, RemoteAgentModeController* agent) {
  const auto closed = co_await agent->close(std::nullopt);
  (void)closed;
  const auto deadline = platform::ClockDeadline::after(state->clock, closeBound);
  while (state->pending > 0 && !deadline.passed(state->clock)) {
    auto pause = platform::ClockSleep::forDuration(state->clock, closeStep);
    (void)co_await std::move(pause);  // a cancelled sleep is ignored: the loop looks again
  }
  if (state->pending > 0) {
    state->log.write(kLogSubsystem, kLogCategory, platform::LogLevel::error,
                     "close: " + std::to_string(state->pending) + " executions still pending after " +
                         std::to_string(closeBound.count()) + " s");
  }
}

RemoteAgentModeController& NativeControlDispatcher::agent() { return agentOf(state_); }

RemoteAgentModeController& NativeControlDispatcher::agentOf(const std::shared_ptr<State>& state) {
  if (!state->agent) {
    state->agent = std::make_unique<RemoteAgentModeController>(
        localOf(state->alive, state),
        state->agentEnvironment ? *state->agentEnvironment : RemoteAgentModeController::Environment::standard());
  }
  return *state->agent;
}

RemoteAgentModeController::Local NativeControlDispatcher::agentLocal() const { return localOf(alive_, state_); }

RemoteAgentModeController::Local NativeControlDispatcher::localOf(std::weak_ptr<const bool> alive,
                                                                 std::weak_ptr<State> weak) {
  return [alive = std::move(alive), weak = std::move(weak)] {
    const auto dispatcher = alive.lock();
    const auto state = weak.lock();
    if (!dispatcher || !state) return false;
    QuorvaneModel* owner = state->owner.data();
    return owner != nullptr && state->settings->local(*owner);
  };
}

bool NativeControlDispatcher::hasAgent() const { return state_->agent != nullptr; }
RemoteCaptureBuffer& NativeControlDispatcher::captures() { return state_->captures; }
RemoteNativeLeases& NativeControlDispatcher::leases() { return state_->leases; }
const std::filesystem::path& NativeControlDispatcher::directory() const { return state_->directory; }
bool NativeControlDispatcher::stopping() const { return state_->stopping; }
int64_t NativeControlDispatcher::pending() const { return state_->pending; }

}  // namespace tw
