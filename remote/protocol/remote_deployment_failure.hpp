#pragma once

#include <string_view>
#include <utility>

namespace tw {

// Why remote control has no relay to talk to: this build carries no relay
// deployment, or an origin that a record or caller names is not the one it
// carries, so remote control has to be connected again. The deployment
// itself lives with the relay client; the cases live here so that
// RemoteError can carry them.
enum class RemoteDeploymentFailure {
  untrustedBuild,
  reconnectionRequired,
};

inline constexpr std::pair<RemoteDeploymentFailure, std::string_view> remoteDeploymentFailureNames[] = {
    {RemoteDeploymentFailure::untrustedBuild, "untrustedBuild"},
    {RemoteDeploymentFailure::reconnectionRequired, "reconnectionRequired"},
};

std::string_view rawValue(RemoteDeploymentFailure value);

}  // namespace tw
