// The checks every write passes before it binds the model, and the two hooks
// through which the model re-admits the write at each commit and each native
// request while it is bound.

#include <unistd.h>

#include "controller/model/quorvane_model.hpp"
#include "desk/desk_storage.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "remote/checks/control_shared_grant_check.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "remote_modes/remote_mac_settings.hpp"
#include "remote_modes/remote_settings_failure.hpp"
#include "rpc/operation_names.hpp"

namespace tw {
namespace {

using Hooks = RemoteMacSettings::Hooks;

Expected<void, RemoteError> admitAgain(const Hooks& hooks) {
  if (!hooks.owner) return Unexpected{RemoteError(RemoteFailure::offline)};
  return RemoteMacSettings::requireWrite(*hooks.owner, hooks.context, hooks.control, hooks.permit, hooks.directory,
                                         hooks.action, hooks.capability, hooks.console);
}

// The native request hook: only this write's own requests, to this Mac, of
// the operations a settings write may send.
QCoro::Task<Expected<RPCResponse, ModelError>> routeNative(Hooks hooks, std::string address, RPCRequest request,
                                                           ControlContext caller) {
  const auto refuse = [](RemoteFailure failure) { return Unexpected{ModelError(failure)}; };
  if (!RemoteControlTaskScope::matches(caller, hooks.transaction)) co_return refuse(RemoteFailure::expired);
  if (auto admitted = admitAgain(hooks); !admitted) {
    co_return Unexpected{RemoteSettingsFailure::toModel(admitted.error())};
  }
  QuorvaneModel& owner = *hooks.owner;
  if (!owner.remoteProfileTarget) co_return refuse(RemoteFailure::forbidden);
  if (auto same = DeskStorage(owner.storage).requireProfileTarget(*owner.remoteProfileTarget); !same) {
    co_return Unexpected{RemoteSettingsFailure::toModel(RemoteSettingsFailure::from(same.error()))};
  }
  if (!address.empty() || request.operation == HelperOperations::applyLinks) co_return refuse(RemoteFailure::forbidden);
  if (!hooks.nativeWrite) co_return refuse(RemoteFailure::unsupported);
  auto reply = co_await hooks.nativeWrite(std::move(request));
  if (!reply) co_return Unexpected{RemoteSettingsFailure::toModel(reply.error())};
  co_return std::move(*reply);
}

}  // namespace

Expected<void, RemoteError> RemoteMacSettings::requireWrite(QuorvaneModel& owner,
                                                            const RemoteExecutionContext& context,
                                                            const ControlContext& control,
                                                            const RemoteNativePermit& permit,
                                                            const std::filesystem::path& directory,
                                                            std::string_view action, RemoteCapability capability,
                                                            const ConsoleScope& console) {
  if (auto active = RemoteControlTaskScope::requireActive(control); !active) return Unexpected{active.error()};
  if (context.publicationPlan) {
    if (!context.sharedGrant) return Unexpected{RemoteError(RemoteFailure::forbidden)};
    auto covered = ControlSharedGrantCheck::requirePublication(*context.sharedGrant, *context.publicationPlan,
                                                               context, owner.storage, owner.profileName.get(),
                                                               *context.clock);
    if (!covered) return covered;
  }
  if (auto shared = requireShared(owner, context, action, {}); !shared) return shared;
  if (auto admitted = adapter(owner).admitCommit(action, capability); !admitted) return admitted;
  RemoteNativePermit::Check check;
  check.directory = directory.string();
  check.scope = console ? console() : RemoteNativeConsole::current();
  check.parentPID = static_cast<int32_t>(::getpid());
  check.now = platform::unixSeconds(*context.clock);
  check.trusted = true;
  check.requestDigest = permit.requestDigest;
  check.clock = context.clock;
  return permit.require(check);
}

void RemoteMacSettings::installHooks(QuorvaneModel& owner, Hooks hooks) {
  owner.remoteCommitAdmission = [hooks]() -> Expected<void, ModelError> {
    if (auto admitted = admitAgain(hooks); !admitted) {
      return Unexpected{RemoteSettingsFailure::toModel(admitted.error())};
    }
    return {};
  };
  owner.remoteNativeRequest = [hooks](std::string address, RPCRequest request, ControlContext caller) {
    return routeNative(hooks, std::move(address), std::move(request), std::move(caller));
  };
}

}  // namespace tw
