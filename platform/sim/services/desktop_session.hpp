#pragma once

#include <map>
#include <string>
#include <vector>

namespace tw::platform::sim {

// What a desktop login session hands every program it starts, taken from
// `environment` ("NAME=value" entries, as a process's own): nothing when the
// session has no display (neither DISPLAY nor WAYLAND_DISPLAY set and not
// empty); otherwise those two, the X authority, the runtime folder (where a
// Wayland socket lies), the session type and Qt's platform choices (QT_QPA_*,
// QT_QUICK_BACKEND), those of them that are set and not empty. A session that names no X
// authority but has one in HOME gets that file named, since the programs of a
// simulated Mac may run with another HOME.
std::map<std::string, std::string> desktopSession(const std::vector<std::string>& environment);

// The same for this process.
std::map<std::string, std::string> desktopSessionOfThisProcess();

}  // namespace tw::platform::sim
