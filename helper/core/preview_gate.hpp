#pragma once

#include <functional>

#include "helper/core/helper_failure.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// Runs `body` only while no display-settings preview is pending on this Mac,
// so that a layout, rotation, blanking or power change never lands under a
// preview the user has not settled. The preview lock is held while `body`
// runs, so no preview can start in between; a pending preview fails with the
// preview's message and `body` does not run.
HelperOutcome withoutPreview(const std::function<HelperOutcome()>& body);

}  // namespace tw
