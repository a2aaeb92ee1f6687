#include "remote/protocol/remote_deployment_failure.hpp"

#include "contracts/raw_value.hpp"

namespace tw {

std::string_view rawValue(RemoteDeploymentFailure value) {
  return rawValue<RemoteDeploymentFailure>(remoteDeploymentFailureNames, value);
}

}  // namespace tw
