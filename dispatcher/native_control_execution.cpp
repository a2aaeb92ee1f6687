#include <string>

#include "controller/model/quorvane_model.hpp"
#include "dispatcher/control_execution_arbiter.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "dispatcher/native_control_dispatcher_state.hpp"
#include "platform/mac/security/console.hpp"
#include "platform/mac/security/permissions.hpp"
#include "remote/permits/remote_lock.hpp"

namespace tw {

NativeControlDispatcher::Execution::Execution(std::shared_ptr<State> state, RemoteCommand command,
                                              RemoteExecutionContext context, QPointer<QuorvaneModel> owner,
                                              ControlContext control, platform::TaskContext task)
    : context(std::move(context)),
      state_(std::move(state)),
      command_(std::move(command)),
      owner_(std::move(owner)),
      control_(std::move(control)),
      task_(std::move(task)) {}

// The fallback of a coroutine frame destroyed before its execution finished.
NativeControlDispatcher::Execution::~Execution() { finish(); }

Expected<std::unique_ptr<NativeControlDispatcher::Execution>, RemoteError> NativeControlDispatcher::Execution::admit(
    std::shared_ptr<State> state, RemoteCommand command, RemoteExecutionContext context, ControlContext control,
    platform::TaskContext task) {
  if (state->stopping) return Unexpected{RemoteError(RemoteFailure::offline)};
  QPointer<QuorvaneModel> owner = state->owner;
  if (!owner) return Unexpected{RemoteError(RemoteFailure::offline)};
  auto entered = ControlExecutionArbiter::enter();
  if (!entered) return Unexpected{entered.error()};
  std::unique_ptr<Execution> execution(new Execution(state, std::move(command), std::move(context), std::move(owner),
                                                     std::move(control), std::move(task)));
  execution->arbiter_ = std::move(*entered);
  auto operation = RemoteLocalConsent::Operation::admit(state->directory.string());
  if (!operation) {
    execution->finish();
    return Unexpected{operation.error()};
  }
  execution->consent_.emplace(std::move(*operation));
  ++state->pending;
  execution->counted_ = true;
  return execution;
}

QuorvaneModel* NativeControlDispatcher::Execution::owner() const { return owner_.data(); }

QCoro::Task<Expected<void, RemoteError>> NativeControlDispatcher::Execution::current(
    RemoteExecutionContext context) const {
  return refresh(state_, control_, std::move(context), task_);
}

QCoro::Task<Expected<void, RemoteError>> NativeControlDispatcher::Execution::refresh(std::shared_ptr<State> state,
                                                                                     ControlContext control,
                                                                                     RemoteExecutionContext context,
                                                                                     platform::TaskContext task) {
  const auto active = RemoteControlTaskScope::requireActive(control);
  if (!active) co_return Unexpected{RemoteError(active.error())};
  if (state->stopping) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  // The owner lives as long as the application holds it, not as long as an
  // execution would: one that went away while the execution waited ends it.
  if (!state->owner) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  if (!state->authority || !state->authority(context)) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  auto held = co_await context.requireCurrent(task);
  if (!held) co_return Unexpected{held.error()};
  // Every field counts: user, session, state, epoch, audit session and
  // confirmed lock.
  if (state->console() != context.scope) co_return Unexpected{RemoteError(RemoteFailure::authenticationRequired)};
  co_return Expected<void, RemoteError>();
}

void NativeControlDispatcher::Execution::recordPermit(std::string id) { permit_ = std::move(id); }

void NativeControlDispatcher::Execution::holdTransaction(std::function<void()> release) {
  transaction_ = std::move(release);
}

bool NativeControlDispatcher::Execution::allowed() const { return state_->allowed && state_->allowed(); }
std::optional<std::string> NativeControlDispatcher::Execution::authority(const RemoteExecutionContext& context) const {
  if (!state_->authority) return std::nullopt;
  return state_->authority(context);
}

std::optional<ControlStatusMenu> NativeControlDispatcher::Execution::menu() const {
  if (!state_->menu) return std::nullopt;
  return state_->menu();
}

const std::optional<ControlNotifications>& NativeControlDispatcher::Execution::notifications() const {
  return state_->notifications;
}

const RemoteMacSettingsInterface& NativeControlDispatcher::Execution::settings() const { return *state_->settings; }
std::function<bool()> NativeControlDispatcher::Execution::accessibilityCheck() const {
  if (state_->accessibilityTrusted) return state_->accessibilityTrusted;
  return [permissions = &state_->permissions, ownID = ownBundleIdentifier()] {
    return permissions->accessibilityTrusted(ownID, false);
  };
}
bool NativeControlDispatcher::Execution::accessibilityTrusted() const { return accessibilityCheck()(); }
RemoteConsoleScope NativeControlDispatcher::Execution::console() const { return state_->console(); }
bool NativeControlDispatcher::Execution::postAccess() const {
  return state_->permissions.postAccess(ownBundleIdentifier());
}
bool NativeControlDispatcher::Execution::screenCaptureAccess() const {
  return state_->permissions.screenCapture(ownBundleIdentifier());
}
bool NativeControlDispatcher::Execution::secureInput() const { return state_->platformConsole.secureEventInput(); }
bool NativeControlDispatcher::Execution::lockAvailable() const {
  return RemoteLock::available(state_->lockFacilities ? state_->lockFacilities() : RemoteLock::Facilities::system());
}
RemoteAgentModeController& NativeControlDispatcher::Execution::agent() const { return agentOf(state_); }
RemoteNativeLeases& NativeControlDispatcher::Execution::leases() const { return state_->leases; }
RemoteCaptureBuffer& NativeControlDispatcher::Execution::captures() const { return state_->captures; }
const std::filesystem::path& NativeControlDispatcher::Execution::directory() const { return state_->directory; }

void NativeControlDispatcher::Execution::finish() {
  if (finished_) return;
  finished_ = true;
  // A success, or an exit of a kind that leaves busy alone: busy raised here
  // never outlives the execution.
  lowerRaisedBusy();
  if (permit_) {
    state_->leases.remove(*std::exchange(permit_, std::nullopt));
    trace("lease");
  }
  if (transaction_) {
    std::exchange(transaction_, {})();
    trace("transaction");
  }
  if (counted_) {
    --state_->pending;
    counted_ = false;
    trace("pending");
  }
  if (consent_) {
    consent_.reset();
    trace("consent");
  }
  if (arbiter_) {
    ControlExecutionArbiter::leave(*std::exchange(arbiter_, std::nullopt));
    trace("arbiter");
  }
}

void NativeControlDispatcher::Execution::trace(std::string_view step) const {
  if (state_->exitTrace) state_->exitTrace(step);
}

}  // namespace tw
