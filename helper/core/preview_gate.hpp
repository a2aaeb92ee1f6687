#pragma once

#include <functional>

#include "helper/core/helper_failure.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// Runs `body` only while no display-settings preview is pending on this Mac,
// so that a layout, rotation or power change never lands under a preview the
// user has not settled. This build cannot start a preview, so none can be
// pending and the body always runs.
HelperOutcome withoutPreview(const std::function<HelperOutcome()>& body);

}  // namespace tw
