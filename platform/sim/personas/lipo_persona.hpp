#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/personas/personas.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The `lipo` program of the Mac `mac`: `-archs <file>` prints the file's
// architectures joined by single spaces, then a line feed. A file that a
// signature covers has the signature's `architectures`, so that the Mac's
// code is Apple silicon code whatever machine built it; any other file is
// named by its ELF header (arm64 or x86_64). A file that is neither exits 1
// with one line on standard error; any other form exits 64.
PersonaRun playLipo(const std::optional<SimHome>& mac, const std::vector<std::string>& args);

// The architecture an ELF image's header names, if it is one lipo knows.
std::optional<std::string> elfArchitecture(const std::string& header);

}  // namespace tw::platform::sim
