#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/sim/personas/personas.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// `sysadminctl -screenLock status`: nothing on standard output and, on
// standard error, one line that ends with the status words behind a time
// stamp and the process name, as the real tool logs it. The writes
// `-screenLock off|immediate|<N> [-password -]` set power.json's lockDelay;
// without "-password -" they need auth.json's "lockChangeNeedsPassword" off,
// with it the line read from standard input must be the login password.
// Anything else prints a usage line and exits 1.
PersonaRun playSysadminctl(const std::optional<SimHome>& mac, const std::vector<std::string>& args);

// `pmset -g custom`: one section per present power source (battery, AC, UPS),
// each setting indented and padded. `-c|-b|-u displaysleep|sleep <0…525600>`
// writes a setting of a present source, and only in a privileged run (one
// that `sudo` started).
PersonaRun playPmset(const std::optional<SimHome>& mac, const std::vector<std::string>& args, bool privileged);

// The text `pmset -g custom` prints for a power.json document.
std::string pmsetCustomListing(const json::Json& power);

// The status words `sysadminctl -screenLock status` ends its line with for a
// lock delay (null: off).
std::string screenLockStatusWords(const json::Json& lockDelay);

}  // namespace tw::platform::sim
