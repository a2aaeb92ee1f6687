#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/personas/personas.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The `log` program of the Mac `mac` (absent: this home has no simulated
// Mac). `stream --style compact --level L --predicate P` prints both header
// lines at once, then every new record of the unified log that matches, one
// flushed line each, until it is signalled or told to end; a gap announced on
// the bus prints a line saying messages were dropped. `show --last W --style
// compact [--info] --predicate P` prints the header lines and every matching
// record of the last W (<n>s, <n>m, <n>h or <n>d) of simulated wall time,
// oldest first, and exits 0. A predicate it cannot read, or an option it does
// not know, gives one line on standard error and exit 64.
PersonaRun playLog(const std::optional<SimHome>& mac, const std::vector<std::string>& args);

}  // namespace tw::platform::sim
