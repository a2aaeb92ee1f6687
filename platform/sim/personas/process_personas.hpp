#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/personas/personas.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The `pgrep -f <ERE>` and `pkill -TERM -f <ERE>` programs of this Mac.
// The candidates are the processes of this user whose home is this
// process's home, this process left out; each is matched by its command
// line with the executable in its macOS form (argv[0], as it was started,
// so a link inside a bundle keeps its own name), then the arguments, joined
// by single spaces, as a POSIX extended regular expression. pgrep prints
// the pids in ascending order, one a line; pkill sends each the
// termination request. Exit 0 for a match, 1 for none, 2 for a bad pattern
// or form, 3 for any other failure.
PersonaRun playPgrep(const std::vector<std::string>& args);
PersonaRun playPkill(const std::vector<std::string>& args);

}  // namespace tw::platform::sim
