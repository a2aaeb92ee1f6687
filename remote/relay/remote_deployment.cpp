#include "remote/relay/remote_deployment.hpp"

namespace tw {

std::optional<RemoteDeployment::Origins> RemoteDeployment::selected() {
  Setting current = setting();
  if (!current.relayOrigin) return std::nullopt;
  const std::string& relay = *current.relayOrigin;
  if (relay == current.productionEndpoint) {
    return Origins{
        current.accountOrigin,
        relay,
        {"remote-host-v1.production", "remote-authority-v1.production", "remote-pin-merge-intent-v1.production.json"}};
  }
  if (relay == current.previewEndpoint) {
    return Origins{
        current.accountOrigin, relay, {"remote-host-v1", "remote-authority-v1", "remote-pin-merge-intent-v1.json"}};
  }
  return std::nullopt;
}

Expected<RemoteDeployment::Origins, RemoteError> RemoteDeployment::origins() {
  auto chosen = selected();
  if (!chosen) return Unexpected{RemoteError(Failure::untrustedBuild)};
  return std::move(*chosen);
}

Expected<void, RemoteError> RemoteDeployment::requireOrigin(std::string_view origin) {
  const auto chosen = selected();
  if (!chosen) return Unexpected{RemoteError(Failure::untrustedBuild)};
  if (origin != chosen->relay) return Unexpected{RemoteError(Failure::reconnectionRequired)};
  return {};
}

}  // namespace tw
