#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/personas/personas.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The `defaults` program of the Mac `mac`, each form optionally after
// "-currentHost" (this host's preferences instead of any host's):
// `import <domain> <file>` replaces the domain with a property-list
// dictionary (for "com.apple.universalcontrol" on this host, "Configuration"
// and "ConfigurationID" go to the desk in the same step, which logs the
// change of links); `read <domain> [<key>]` prints a scalar plainly and a
// container as an XML property list; `write <domain> <key> -bool|-int|-float|
// -string|-data <value>`; `delete <domain> [<key>]`; `export <domain>
// <file|->` writes the domain as an XML property list. Failures print one
// line on standard error and exit 1; a form it does not know exits 64.
PersonaRun playDefaults(const std::optional<SimHome>& mac, const std::vector<std::string>& args);

}  // namespace tw::platform::sim
