#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/sim/personas/personas.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// What `displayplacer list` prints for a displays.json document: one block
// per active display (persistent id, contextual id = its number, type,
// resolution = its bounds size, rotation), then the command line that
// recreates the arrangement, with one quoted argument per unmirrored display
// or mirror set ("id:SOURCE+MIRROR").
Expected<std::string> displayplacerListing(const json::Json& displays);

// The `displayplacer` program of the Mac `mac`: only `list`; any other form
// exits 1 with a usage line. Other misbehaviour is staged as program faults.
PersonaRun playDisplayplacer(const std::optional<SimHome>& mac, const std::vector<std::string>& args);

}  // namespace tw::platform::sim
