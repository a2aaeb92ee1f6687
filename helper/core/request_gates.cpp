#include "helper/core/request_gates.hpp"

#include <algorithm>
#include <array>

#include "bundle/app_update_gate.hpp"
#include "helper/core/helper_context.hpp"
#include "helper/core/preview_gate.hpp"
#include "remote/permits/remote_helper_operation.hpp"
#include "helper/core/remote_native_authority.hpp"
#include "helper/core/request_dispatcher.hpp"
#include "rpc/operation_names.hpp"
#include "platform/runtime/files/data_directory.hpp"

namespace tw {
namespace {

// Not HelperOperations::refusedDuringPreview: rotation, power and blanking are
// gated by the dispatcher itself, and gating them here too would take the
// preview lock twice.
constexpr auto kPreviewGated = std::to_array<std::string_view>({
    HelperOperations::applyLocal,
    HelperOperations::applyLinks,
    HelperOperations::restore,
});

}  // namespace

bool RequestGates::previewGated(std::string_view operation) {
  return std::find(kPreviewGated.begin(), kPreviewGated.end(), operation) != kPreviewGated.end();
}

HelperOutcome RequestGates::handle(const RPCRequest& request) {
  if (HelperOperations::requiresProtocolVersion(request.operation) &&
      request.protocolVersion != RPCRequest::currentProtocolVersion) {
    return Unexpected{HelperFailure(QuorvaneError("연결된 모든 Mac의 Tarnwick를 업데이트해 주세요."))};
  }
  if (previewGated(request.operation)) {
    return withoutPreview([&] { return RequestDispatcher::handleUnlocked(request, std::nullopt); });
  }
  return RequestDispatcher::handleUnlocked(request, std::nullopt);
}

Expected<void, RemoteFailure> RequestGates::admission(const RemoteHelperOperation& operation,
                                                      const HelperContext& context,
                                                      const RemoteNativeAuthority& authority) {
  if (!context.updateRootID) return Unexpected{RemoteFailure::forbidden};
  const bool updatesAllowed = !AppUpdateGate::helperBlocked(context.helperExecutable);
  return authority.require(operation, remoteStateFolder(*context.updateRootID), updatesAllowed);
}

std::filesystem::path RequestGates::remoteStateFolder(const std::string& updateRootID) {
  return dataDirectory() / "remote-host" / updateRootID;
}

}  // namespace tw
