#pragma once

#include <string_view>

namespace tw {

// The failures of the display-connection menu feature. `permission` (this
// application is not allowed to use Accessibility) is the one a controller
// reply flags as `permissionRequired`.
enum class DisplayConnectionError { permission, unavailable, ambiguous, changed, unconfirmed, awdlDisabled };

// The user-facing message of each failure; fixed texts, not looked up in the
// localization tables.
std::string_view description(DisplayConnectionError error);

}  // namespace tw
