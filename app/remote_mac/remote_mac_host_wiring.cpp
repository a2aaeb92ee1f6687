#include "app/remote_mac/remote_mac_host_wiring.hpp"

#include <qcoro/qcorotask.h>

#include <utility>

#include "app/remote_mac/remote_mac_controller.hpp"
#include "controller/model/quorvane_model.hpp"
#include "dispatcher/native_control_dispatcher.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "remote/native/remote_authority.hpp"
#include "remote/permits/remote_capture_buffer.hpp"
#include "remote/permits/remote_local_consent.hpp"

namespace tw {
namespace {

using Grant = Expected<std::optional<ControlSharedGrant>, RemoteError>;
using Result = Expected<RemoteJSON::Object, RemoteError>;

Unexpected<RemoteError> offline() { return Unexpected{RemoteError(RemoteFailure::offline)}; }

RemoteSharedAuthority::Owner ownerOf(const QuorvaneModel& model) {
  return {model.storage, model.profileName.get(), model.coordinatorAddress};
}

// The hooks' coroutines take everything by value: the host may drop the
// function that started one while it still runs.
QCoro::Task<Grant> resolveShared(QPointer<RemoteMacController> controller, RemoteSharedAuthority::Environment shared,
                                 RemoteConfiguration configuration, RemoteActorProof proof,
                                 RemoteExecutionContext context, RemoteCommand command) {
  if (!controller) co_return offline();
  co_return RemoteSharedAuthority::resolve(shared, proof, context, command, configuration,
                                           ownerOf(controller->services.owner));
}

QCoro::Task<bool> sharedCurrent(QPointer<RemoteMacController> controller, RemoteSharedAuthority::Environment shared,
                                RemoteConfiguration configuration, ControlSharedGrant grant,
                                RemoteExecutionContext context) {
  if (!controller) co_return false;
  co_return RemoteSharedAuthority::current(shared, grant, configuration, ownerOf(controller->services.owner), context);
}

QCoro::Task<Result> executeThrough(QPointer<RemoteMacController> controller, RemoteCommand command,
                                   RemoteExecutionContext context) {
  if (!controller) co_return offline();
  auto running = controller->dispatcher().execute(std::move(command), std::move(context));
  auto result = co_await running;
  co_return result;
}

QCoro::Task<bool> liveNow(RemoteMacLiveAuthority live) { co_return live(); }

// Ends the agent-mode work of `peer`, or of every peer; what it answers is
// of no use here.
QCoro::Task<> closeAgentMode(std::shared_ptr<NativeControlDispatcher> dispatcher, std::optional<std::string> peer) {
  if (!dispatcher->hasAgent()) co_return;
  auto closing = dispatcher->agent().close(std::move(peer));
  co_await closing;
}

}  // namespace

bool RemoteMacLiveAuthority::operator()() const {
  if (!generation) return false;
  if (RemoteLocalConsent::generation(directory) != generation) return false;
  if (RemoteLocalConsent::active(directory)) return false;
  if (!RemoteAuthority::matches(tag, directory)) return false;
  return platform::unixSeconds(*clock) < expiresAt;
}

RemoteHostFunctions RemoteMacHostWiring::functions() const {
  RemoteHostFunctions functions;
  functions.scope = scope;
  functions.now = [clock = live.clock] { return platform::unixSeconds(*clock); };
  functions.authorizationDeadline = [deadline = live.expiresAt] { return deadline; };
  functions.consentGeneration = [generation = live.generation] { return generation; };
  functions.liveAuthority = [live = live] { return liveNow(live); };
  functions.invalidateLeases = [dispatcher = dispatcher](std::optional<std::string> peer) {
    // The leases end at once; the captures and agent mode in a turn of
    // their own, as their closes may wait.
    dispatcher->leases().invalidate(peer);
    platform::postToMainThread([dispatcher, peer] {
      dispatcher->captures().close(peer);
      closeAgentMode(dispatcher, peer);
    });
  };
  functions.maySend = [allowed = screenCaptureAllowed, secure = secureEventInput](RemoteCapability capability) {
    if (capability != RemoteCapability::screenView) return true;
    return allowed() && !secure();
  };
  functions.verifiedReceipt = [](std::string, RemoteCapability) {};
  functions.sharedAuthority = [controller = controller, shared = shared, configuration = configuration](
                                  RemoteActorProof proof, RemoteExecutionContext context, RemoteCommand command) {
    return resolveShared(controller, shared, configuration, std::move(proof), std::move(context), std::move(command));
  };
  functions.sharedAuthorityCurrent = [controller = controller, shared = shared, configuration = configuration](
                                         ControlSharedGrant grant, RemoteExecutionContext context) {
    return sharedCurrent(controller, shared, configuration, std::move(grant), std::move(context));
  };
  functions.execute = [controller = controller](RemoteCommand command, RemoteExecutionContext context) {
    return executeThrough(controller, std::move(command), std::move(context));
  };
  return functions;
}

}  // namespace tw
