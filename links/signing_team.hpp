#pragma once

#include <string_view>

namespace tw {

// The ten-character team identifier under which every program of the system
// is signed: one setting of the build, shared with the keychain access group
// of the information dictionaries.
std::string_view signingTeam();

}  // namespace tw
