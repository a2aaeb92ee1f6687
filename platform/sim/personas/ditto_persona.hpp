#pragma once

#include <string>
#include <vector>

#include "platform/sim/personas/personas.hpp"

namespace tw::platform::sim {

// The `ditto <src> <dst>` program: copies the tree at `src` to `dst`,
// creating `dst` (and folders missing above it) and merging into a folder
// already there. Modes, modification times and symbolic links (as links)
// are kept; a link at `src` itself is refused, never followed. Prints
// nothing and exits 0; a failure prints "ditto: <path>: <reason>" on
// standard error and exits 1.
PersonaRun playDitto(const std::vector<std::string>& args);

}  // namespace tw::platform::sim
