#pragma once

#include <string>

namespace tw {

namespace platform {
class Host;
class UserDefaults;
}  // namespace platform

// This Mac's machine identity: its hardware UUID, or else a UUID made once
// and kept under "machineIdentity" in the helper's standard user defaults,
// so that every later helper process gives the same text. Never fails.
std::string machineIdentity();
std::string machineIdentity(const platform::Host& host, platform::UserDefaults defaults);

}  // namespace tw
