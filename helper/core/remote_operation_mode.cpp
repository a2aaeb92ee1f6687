#include "helper/core/remote_operation_mode.hpp"

#include "contracts/display_rotation_contract.hpp"
#include "contracts/mac_power_contract.hpp"
#include "helper/core/display_settings_requests.hpp"
#include "helper/core/helper_context.hpp"
#include "helper/core/mac_power_requests.hpp"
#include "helper/core/machine_identity.hpp"
#include "helper/core/preview_gate.hpp"
#include "helper/core/remote_native_authority.hpp"
#include "helper/core/request_dispatcher.hpp"
#include "helper/core/request_gates.hpp"
#include "helper/native/display_rotation_service.hpp"
#include "remote/permits/remote_helper_operation.hpp"
#include "rpc/operation_names.hpp"
#include "platform/runtime/processes/read_bounded.hpp"

namespace tw {
namespace {

HelperOutcome remoteRefusal(RemoteFailure failure) { return Unexpected{HelperFailure(failure)}; }

bool carriesPreviewFields(const RPCRequest& request) {
  return request.settingsChanges && request.settingsCommitImmediately == true && request.expectedSettings &&
         request.token;
}

// The operations a remote caller may ask for, each with the fields it needs.
// All but the preview run only while no preview is pending; the preview
// manages the preview lock itself.
HelperOutcome dispatchRemote(const RPCRequest& request, const AdmissionHook& admission,
                             const DisplaySettingsPreviewFacilities& displaySettings) {
  const std::string& operation = request.operation;
  if (operation == MacPowerContract::write) {
    // The lock delay guards the Mac itself and is never changed remotely.
    if (request.macPowerChange && request.macPowerChange->field == MacPowerSetting::lockDelay) {
      return remoteRefusal(RemoteFailure::forbidden);
    }
    return MacPowerRequests::change(request, std::nullopt, admission);
  }
  if (operation == HelperOperations::reserveLocal || operation == HelperOperations::checkpoint ||
      operation == HelperOperations::applyLocal) {
    if (operation == HelperOperations::applyLocal && !request.expectedOrigins) {
      return remoteRefusal(RemoteFailure::protocolError);
    }
    return withoutPreview([&] { return RequestDispatcher::handleUnlocked(request, admission); });
  }
  if (operation == DisplayRotationContract::write) {
    if (!request.rotationChange) return remoteRefusal(RemoteFailure::protocolError);
    return withoutPreview([&]() -> HelperOutcome {
      auto service = DisplayRotationService::live(machineIdentity());
      if (!service) return Unexpected{HelperFailure(service.error())};
      // A remote caller chose its change from the rotations it saw: they
      // must still be what it saw.
      auto reply = service->execute(request, request.expectedRotation, admission);
      if (!reply) return Unexpected{reply.error()};
      return std::move(*reply);
    });
  }
  if (operation == HelperOperations::previewDisplaySettings) {
    if (!carriesPreviewFields(request)) return remoteRefusal(RemoteFailure::protocolError);
    return DisplaySettingsRequests::remotePreview(displaySettings, request, admission);
  }
  return remoteRefusal(RemoteFailure::forbidden);
}

RPCResponse remoteReply(const HelperOutcome& outcome) {
  if (outcome) return *outcome;
  RPCResponse reply;
  reply.error = remoteReplyError(outcome.error());
  return reply;
}

}  // namespace

RPCResponse RemoteOperationMode::run(int input, const HelperContext& context, const RemoteNativeAuthority& authority) {
  const auto bytes = platform::readBounded(input, inputLimit);
  if (!bytes) return remoteReply(remoteRefusal(RemoteFailure::limited));
  return serve(*bytes, context, authority);
}

RPCResponse RemoteOperationMode::serve(std::string_view input, const HelperContext& context,
                                       const RemoteNativeAuthority& authority) {
  return serve(input, context, authority, DisplaySettingsRequests::facilities());
}

RPCResponse RemoteOperationMode::serve(std::string_view input, const HelperContext& context,
                                       const RemoteNativeAuthority& authority,
                                       const DisplaySettingsPreviewFacilities& displaySettings) {
  const auto decoded = json::decode<RemoteHelperOperation>(input);
  if (!decoded) return remoteReply(remoteRefusal(RemoteFailure::indeterminate));
  const RemoteHelperOperation& operation = *decoded;
  if (!context.updateRootID || !authority.parentTrusted()) return remoteReply(remoteRefusal(RemoteFailure::forbidden));

  // The lease, when the permit asks for one, lasts until the reply is built.
  std::unique_ptr<RemoteNativeAuthority::ProfileLease> lease;
  if (operation.permit.profileGuard) {
    auto acquired = authority.acquireProfileGuard(operation, RequestGates::remoteStateFolder(*context.updateRootID));
    if (!acquired) return remoteReply(Unexpected{acquired.error()});
    lease = std::move(*acquired);
  }
  const AdmissionHook admission = [&] { return RequestGates::admission(operation, context, authority); };
  if (auto admitted = admission(); !admitted) return remoteReply(remoteRefusal(admitted.error()));
  const RPCResponse reply = remoteReply(dispatchRemote(operation.request, admission, displaySettings));
  lease.reset();
  return reply;
}

}  // namespace tw
