#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform::sim {

// How one run of a persona ended: its exit status, or the signal that ended
// it (which the run raises again once it is recorded).
struct PersonaRun {
  int exit = 0;
  std::optional<int> signal;
};

// The outside programs tarnwick-sim plays, reached through the build's
// `sim-bin/<name>` links or as `tarnwick-sim <name> args`.
bool isPersona(std::string_view name);

// Plays `name` with `args` and returns the exit status. Every run consults
// faults.json ("program:<name>") and is recorded in calls.jsonl. A program
// without a stand-in yet says so and exits 127. `ssh` and `bash` are no
// personas: they replace this process with the real program (see
// runSshPassThrough and runBashPassThrough).
int runPersona(std::string_view name, const std::vector<std::string>& args);

// Plays `name` inside the running persona, as `env` and `sudo` run the next
// program: faults and calls.jsonl as for any run, and `privileged` for a run
// that `sudo` allowed. A signal that ended it is returned, not raised.
PersonaRun runNestedPersona(std::string_view name, const std::vector<std::string>& args, bool privileged);

// Executes /usr/bin/ssh with `-F $HOME/.tarnwick-sim/ssh/config` first when
// that file exists, then `args` exactly; no shell. Returns only on failure.
int runSshPassThrough(const std::vector<std::string>& args);

// Executes /bin/bash with `args` (a script and its arguments) in this
// process's environment, with the build's `sim-bin/` and then the folder of
// tarnwick-sim put in front of PATH, so that the project's own install
// scripts reach the Mac's programs as personas and can ask tarnwick-sim where
// a macOS path lies. Returns only on failure.
int runBashPassThrough(const std::vector<std::string>& args);

}  // namespace tw::platform::sim
