#pragma once

#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The SSH daemon's label in launchd's list of disabled services.
inline constexpr const char* kSshdLabel = "com.openssh.sshd";

// launchd.json of a new Mac: Remote Login switched off, as a Mac ships.
json::Json initialLaunchdDocument();

// The values launchd keeps for a service in its disabled list.
bool isLaunchdServiceValue(const std::string& value);

// Writes the Mac's stand-in of /System/Library/LaunchDaemons/ssh.plist: a
// dictionary with the boolean "Disabled", or without that key when absent.
Expected<void> writeSshPlist(const SimHome& home, std::optional<bool> disabled);

}  // namespace tw::platform::sim
