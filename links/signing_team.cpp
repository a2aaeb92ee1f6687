#include "links/signing_team.hpp"

namespace tw {

// TW_SIGNING_TEAM comes from the build (CMakeLists.txt), for this file only.
std::string_view signingTeam() { return TW_SIGNING_TEAM; }

}  // namespace tw
