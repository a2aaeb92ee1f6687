#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/personas/personas.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The `open` program of the Mac `mac`: `open [-g] <bundle>` starts the
// bundle's `CFBundleExecutable` detached (a session of its own, standard
// streams on the null device, no arguments) unless that bundle already runs
// on this Mac, records the call in launches.jsonl and exits 0 without
// waiting. A missing bundle, or one that is not an application, gives "The
// application <path> cannot be opened." and exit 1; any other form exits 64.
PersonaRun playOpen(const std::optional<SimHome>& mac, const std::vector<std::string>& args);

}  // namespace tw::platform::sim
