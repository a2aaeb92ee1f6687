#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/personas/personas.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The `xcrun` program of the Mac `mac`: `stapler validate <path>` prints one
// line and exits 0 when the bundle's signature is valid, deep, and carries a
// stapled ticket, 65 otherwise. Any other form exits 72.
PersonaRun playXcrun(const std::optional<SimHome>& mac, const std::vector<std::string>& args);

// The `spctl` program: `--assess --type execute <path>` prints nothing and
// exits 0 when the bundle is valid (deep), stapled and signed under an anchor
// that issues developer certificates; otherwise "<path>: rejected" on
// standard error and exit 3. Any other form exits 2.
PersonaRun playSpctl(const std::optional<SimHome>& mac, const std::vector<std::string>& args);

}  // namespace tw::platform::sim
