#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

struct MacSetup {
  std::string name = "Mac";
  // Absent: drawn at random. Present but empty: the Mac has no platform UUID.
  std::optional<std::optional<std::string>> platformUuid;
  // The folder that stands for /Applications; absent: the build folder.
  std::optional<std::string> applications;
  // The Universal Control device identifier (canonical upper case); absent: drawn at random.
  std::optional<std::string> deviceID;
  // The login session's variables, which every application the Mac opens
  // starts with (`mac.json`'s "sessionEnvironment"); empty: none.
  std::map<std::string, std::string> sessionEnvironment;
};

// Creates a simulated Mac in `home` with every first-step file at its
// default: this Mac's identity, its clock (no offsets), the outside programs,
// no faults, a desk of a built-in 1512 × 982 panel with one 2560 × 1440
// monitor to its right, the displays' own gamma tables, this user's unlocked
// session on the console, the power settings with no assertion, and Remote
// Login off (launchd.json and the SSH daemon's property list). Refuses a home
// that already has a Mac.
Expected<void> initMac(const SimHome& home, const MacSetup& setup);

// The facilities whose files a first-step Mac has, in the order `show` prints them.
const std::vector<std::string>& macFacilities();

}  // namespace tw::platform::sim
