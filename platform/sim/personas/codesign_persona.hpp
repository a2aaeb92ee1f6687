#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/personas/personas.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The `codesign` program of the Mac `mac`, over CodeSigning:
// - `--verify [--deep] [--strict] <path>`: nothing and exit 0 when the
//   signature is valid; otherwise "<path>: invalid signature" on standard
//   error and exit 1;
// - `-dr - <path>`: "Executable=<path>" on standard error and the one line
//   "designated => <requirement>" on standard output, exit 0; an unsigned
//   path prints "<path>: code object is not signed at all" and exits 1.
// Paths are printed in their Mac form. Any other form exits 2.
PersonaRun playCodesign(const std::optional<SimHome>& mac, const std::vector<std::string>& args);

}  // namespace tw::platform::sim
