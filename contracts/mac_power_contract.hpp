#pragma once

#include <string_view>

namespace tw {

// The names by which a controller and a Mac's helper exchange power and lock
// settings. The two error codes travel as a reply's `error` and are compared
// exactly.
struct MacPowerContract {
  static constexpr std::string_view capability = "mac-power-settings-v1";
  static constexpr std::string_view sessionCapability = "mac-power-session-v1";
  static constexpr std::string_view read = "macPowerSettings";
  static constexpr std::string_view write = "setMacPowerSetting";
  static constexpr std::string_view authenticationRequired = "mac-power-authentication-required-v1";
  static constexpr std::string_view conflict = "mac-power-observation-conflict-v1";
};

}  // namespace tw
