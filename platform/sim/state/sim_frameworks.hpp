#pragma once

#include <optional>
#include <string_view>

#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// Whether the Mac's private library `framework` (a member of mac.json's
// "frameworks") offers the entry point `symbol`: true offers every one, false
// none, "missingSymbol:<symbol>" all but that one, and any other text every
// one. A member that is not there counts as true; without a Mac nothing is
// offered.
bool frameworkOffers(const std::optional<SimHome>& home, std::string_view framework, std::string_view symbol);

}  // namespace tw::platform::sim
