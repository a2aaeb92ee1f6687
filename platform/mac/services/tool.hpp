#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace tw::platform {

// The build folder this program belongs to: the nearest folder above
// /proc/self/exe that holds `sim-bin/` (the installed bundle lies inside the
// build folder too), else the folder the program was built in.
const std::string& buildDirectory();

// The path to run for a macOS program path such as "/usr/bin/pmset": the
// build's `sim-bin/<name>` link to the simulated Mac's stand-in. A path that
// is not one of the known programs, or a program the simulated Mac lists as
// absent, is an error ("no such file"); a literal macOS path is never handed
// back, so it is never executed.
Expected<std::string> tool(std::string_view macPath);
// The same for the simulated Mac of another home folder.
Expected<std::string> tool(std::string_view macPath, const std::string& home);

// The names of every stand-in program, as they appear in `sim-bin/`.
const std::vector<std::string>& toolNames();

// Where a fixed macOS location lives on the simulated Mac:
// "/Applications/..." in the Mac's applications folder, "/System/..." in its
// `system/` folder. Other paths, and paths with "." or ".." components, are
// refused.
Expected<std::string> macPath(std::string_view path);
Expected<std::string> macPath(std::string_view path, const std::string& home);

// The inverse of macPath for printing: a real path inside the applications or
// `system/` folder in its macOS form; any other path unchanged.
std::string macFormOfPath(std::string_view realPath);

}  // namespace tw::platform
