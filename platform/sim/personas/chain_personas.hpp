#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/personas/personas.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// `env NAME=VALUE ... <program> [args]`: sets the assignments and plays the
// program in this same process. The program must be a persona, named by its
// `sim-bin/` path or its bare name; anything else exits 127, so a chain never
// leaves tarnwick-sim.
PersonaRun playEnv(const std::vector<std::string>& args);

// `sudo -n -- <program> args` and `sudo -S -p "" -- <program> args`, as
// auth.json's "sudo" allows: "-n" runs the program when no password is needed
// ("nopasswd") or the time stamp is still valid; "-S" reads one line from
// standard input and checks it against the login password. The program, a
// persona, then runs privileged in this process. A real sudo is never run.
PersonaRun playSudo(const std::optional<SimHome>& mac, const std::vector<std::string>& args);

}  // namespace tw::platform::sim
