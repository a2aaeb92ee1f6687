// What one execution does with native permits, the helper and the owner's
// claims: issuing, the permitted helper write, the error exits, the device
// admissions, the detached device work and the closures it hands to other
// components.

#include <string>
#include <utility>

#include "controller/model/quorvane_model.hpp"
#include "dispatcher/detached_operations.hpp"
#include "dispatcher/execution_release.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "dispatcher/native_control_dispatcher_state.hpp"

namespace tw {
using Execution = NativeControlDispatcher::Execution;

NativeIssuing Execution::issuingOver(const std::shared_ptr<State>& state, NativeIssuing::Refresh refresh) {
  NativeIssuing issuing;
  issuing.authority = state->authority;
  issuing.leases = &state->leases;
  issuing.current = std::move(refresh);
  issuing.owner = state->owner;
  return issuing;
}

QCoro::Task<Expected<RemoteNativePermit, RemoteError>> Execution::issueIfAlive(std::weak_ptr<const bool> alive,
                                                                               std::weak_ptr<State> weak,
                                                                               NativeIssuing::Refresh refresh,
                                                                               RemoteExecutionContext context,
                                                                               RemoteJSON::Object args) {
  const auto state = weak.lock();
  if (alive.expired() || !state) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  auto issuing = issueNativePermit(issuingOver(state, std::move(refresh)), std::move(context), std::move(args), true);
  auto issued = co_await issuing;
  co_return issued;
}

QCoro::Task<Expected<RPCResponse, RemoteError>> Execution::writeIfAlive(std::weak_ptr<const bool> alive,
                                                                        std::weak_ptr<State> weak,
                                                                        NativeIssuing::Refresh refresh,
                                                                        RemoteExecutionContext context,
                                                                        RPCRequest request) {
  const auto state = weak.lock();
  if (alive.expired() || !state) co_return Unexpected{RemoteError(RemoteFailure::offline)};
  auto writing = tw::nativeWrite(issuingOver(state, std::move(refresh)), std::move(request), std::move(context));
  auto reply = co_await writing;
  co_return reply;
}


NativeIssuing Execution::issuing() const {
  return issuingOver(state_, [state = state_, control = control_, task = task_](RemoteExecutionContext context) {
    return refresh(state, control, std::move(context), task);
  });
}

QCoro::Task<Expected<RemoteNativePermit, RemoteError>> Execution::permit(RemoteJSON::Object args,
                                                                         bool includeProfileGuard) {
  auto issuing = issueNativePermit(this->issuing(), context, std::move(args), includeProfileGuard);
  auto issued = co_await issuing;
  if (issued) recordPermit(issued->id);
  co_return issued;
}

QCoro::Task<Expected<RPCResponse, RemoteError>> Execution::nativeWrite(RPCRequest request, double limit) {
  return tw::nativeWrite(issuing(), std::move(request), context, limit);
}

void Execution::raiseBusy() {
  if (QuorvaneModel* model = owner()) {
    model->busy = true;
    busyRaised_ = true;
  }
}

void Execution::holdRemoteTransaction(std::string id) {
  holdTransaction([owner = owner_, id = std::move(id)] {
    if (owner) releaseTransaction(id, *owner);
  });
}

QCoro::Task<RemoteError> Execution::exit(Exit kind, RemoteError error) {
  if (kind == Exit::rollback && previewToken_) {
    auto cancelling = rollBackDisplaySettings(owner_, *previewToken_, control_);
    co_await cancelling;
  }
  if (kind == Exit::lease || kind == Exit::settings) removePermitLease();
  if (kind == Exit::busy || kind == Exit::rollback) lowerRaisedBusy();
  co_return error;
}

void Execution::removePermitLease() {
  if (!permit_) return;
  state_->leases.remove(*std::exchange(permit_, std::nullopt));
  trace("lease");
}

void Execution::lowerRaisedBusy() {
  QuorvaneModel* model = owner();
  if (model != nullptr) lowerBusy(std::exchange(busyRaised_, false), *model);
}

PermitRecheck Execution::recheck(const RemoteNativePermit& permit) const {
  PermitRecheck recheck;
  recheck.permit = permit;
  recheck.directory = state_->directory.string();
  recheck.clock = &state_->clock;
  recheck.currentScope = state_->console;
  // Secure input as the dispatcher's own console facility tells it, like
  // every other reading of it in an execution.
  recheck.console = &state_->platformConsole;
  return recheck;
}

DeviceAdmission Execution::deviceAdmission(const RemoteNativePermit& permit) const {
  return tw::deviceAdmission(recheck(permit));
}

std::function<bool()> Execution::dismissalAdmission(const RemoteNativePermit& permit) const {
  return tw::dismissalAdmission(recheck(permit), accessibilityCheck());
}

std::function<Expected<void, RemoteError>()> Execution::shortcutAdmission(const RemoteNativePermit& permit,
                                                                         std::set<std::string> fields) const {
  QuorvaneModel* model = owner();
  if (model == nullptr) {
    return [] { return Expected<void, RemoteError>(Unexpected{RemoteError(RemoteFailure::offline)}); };
  }
  auto requireShared = [settings = state_->settings, owner = owner_, context = this->context,
                        fields = std::move(fields)]() -> Expected<void, RemoteError> {
    if (!owner) return Unexpected{RemoteError(RemoteFailure::offline)};
    return settings->requireShared(*owner, context, "setShortcuts", fields);
  };
  return tw::shortcutAdmission(std::move(requireShared), state_->settings->adapter(*model), recheck(permit));
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> Execution::lock(
    const RemoteNativePermit& permit) const {
  return detachedLock(context.scope, recheck(permit), state_->lockFacilities);
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> Execution::input(
    const RemoteNativePermit& permit) const {
  return detachedInput(command_.action, command_.arguments, permit, state_->directory.string(),
                       state_->inputFacilities);
}

QCoro::Task<Expected<NativeControlDispatcher::Result, RemoteError>> Execution::movePointer(
    const RemoteNativePermit& permit) const {
  return detachedPointerMove(command_.arguments, permit, state_->directory.string(), state_->inputFacilities);
}

RemoteAgentModeController::ReleasePermit Execution::releasePermit() const {
  return [alive = state_->alive, weak = std::weak_ptr<State>(state_)](const std::string& id) {
    const auto state = weak.lock();
    if (alive.expired() || !state) return;
    state->leases.remove(id);
  };
}

RemoteAgentModeController::PostAllocationPermit Execution::postAllocationPermit() const {
  return [alive = state_->alive, weak = std::weak_ptr<State>(state_), refresh = issuing().current,
          args = command_.arguments](RemoteExecutionContext context) {
    return issueIfAlive(alive, weak, refresh, std::move(context), args);
  };
}

RemoteMacSettingsInterface::NativeWrite Execution::settingsNativeWrite() const {
  return [alive = state_->alive, weak = std::weak_ptr<State>(state_), refresh = issuing().current,
          context = this->context](RPCRequest request) {
    return writeIfAlive(alive, weak, refresh, context, std::move(request));
  };
}

}  // namespace tw
