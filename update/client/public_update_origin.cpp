#include "update/client/public_update_release.hpp"

// Generated from the build's cache value; only this file sees it.
#include "release_origin_setting.hpp"

namespace tw {

std::string PublicUpdateRelease::origin() { return release_origin_setting::releaseOrigin; }

}  // namespace tw
