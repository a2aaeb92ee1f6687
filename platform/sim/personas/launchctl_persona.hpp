#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/personas/personas.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The `launchctl` program of the Mac `mac`: `print-disabled system` prints
// launchd.json's disabled services in launchd's own listing and exits 0. A
// service without an entry is not printed; a Mac without the file lists
// none. Any other form exits 64.
PersonaRun playLaunchctl(const std::optional<SimHome>& mac, const std::vector<std::string>& args);

}  // namespace tw::platform::sim
