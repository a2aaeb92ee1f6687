#pragma once

#include <optional>

#include "helper/core/helper_failure.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// Turns one request that the gates let through into one reply. A remote
// operation hands in its admission hook, to be run again right before the
// native change; every other request hands in none.
struct RequestDispatcher {
  // Matches the operation name exactly, in the protocol's order, checks the
  // fields it needs and calls its owner. A reply built here has `ok` true and
  // only the fields of its operation; an unknown name is an unsupported
  // request.
  static HelperOutcome handleUnlocked(const RPCRequest& request, const std::optional<AdmissionHook>& remoteAdmission);
};

}  // namespace tw
