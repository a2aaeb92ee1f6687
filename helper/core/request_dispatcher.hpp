#pragma once

#include <optional>

#include "helper/core/helper_failure.hpp"
#include "model/rpc/rpc_request.hpp"
#include "model/rpc/rpc_response.hpp"

namespace tw {

// Turns one request that the gates let through into one reply. A remote
// operation hands in its admission hook, to be run again right before the
// native change; every other request hands in none.
struct RequestDispatcher {
  // No operation is served by this build yet: every name is answered as an
  // unsupported request.
  static HelperOutcome handleUnlocked(const RPCRequest& request, const std::optional<AdmissionHook>& remoteAdmission);
};

}  // namespace tw
