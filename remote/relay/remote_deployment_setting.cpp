#include <atomic>

#include "remote/relay/remote_deployment.hpp"

// Generated from the build's cache values; only this file sees it.
#include "relay_deployment_setting.hpp"

namespace tw {
namespace {

// Set only by ScopedRemoteDeployment, which only tests include.
std::atomic<const RemoteDeployment::Setting*> deploymentSettingOverride{nullptr};

}  // namespace

RemoteDeployment::Setting RemoteDeployment::setting() {
  if (const Setting* replacement = deploymentSettingOverride.load()) return *replacement;
  std::optional<std::string> relay;
  if (relay_deployment_setting::relayOrigin[0] != '\0') relay = relay_deployment_setting::relayOrigin;
  return {std::move(relay), relay_deployment_setting::accountOrigin, relay_deployment_setting::productionEndpoint,
          relay_deployment_setting::previewEndpoint};
}

const RemoteDeployment::Setting* RemoteDeployment::exchangeOverride(const Setting* replacement) {
  return deploymentSettingOverride.exchange(replacement);
}

}  // namespace tw
