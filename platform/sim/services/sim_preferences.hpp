#pragma once

#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// Sets (or, with no value, removes) one typed value of a preferences domain
// of a simulated Mac in one scope: "any" (any host), "current" (this host) or
// "managed" (forced by a management policy, which only the desk's own
// sub-commands write). The domain's file is created when missing.
Expected<void> setSimPreference(const SimHome& home, const std::string& scope, const std::string& domain,
                                const std::string& key, const std::optional<json::Json>& typed);

}  // namespace tw::platform::sim
