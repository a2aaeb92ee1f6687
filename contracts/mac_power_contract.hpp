#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "contracts/mac_power_change.hpp"
#include "contracts/mac_power_snapshot.hpp"

namespace tw {

// The rules by which a controller and a Mac's helper exchange power and lock
// settings. Both sides compile the same rules, so both reach the same verdict
// on the same change. The two error codes travel as a reply's `error` and are
// compared exactly.
struct MacPowerContract {
  static constexpr std::string_view capability = "mac-power-settings-v1";
  static constexpr std::string_view sessionCapability = "mac-power-session-v1";
  static constexpr std::string_view read = "macPowerSettings";
  static constexpr std::string_view write = "setMacPowerSetting";
  static constexpr std::string_view authenticationRequired = "mac-power-authentication-required-v1";
  static constexpr std::string_view conflict = "mac-power-observation-conflict-v1";

  // The seconds the screen saver and display-off timers may be set to, in
  // order (1 min to 3 h); "never" may always be set besides.
  static constexpr std::array<int64_t, 12> timers = {60, 120, 180, 300, 600, 1200, 1800, 3600, 5400, 7200, 9000, 10800};
  // The seconds the screen-lock delay may be set to, in order (immediately to
  // 8 h); "off" may always be set besides.
  static constexpr std::array<int64_t, 8> lockDelays = {0, 5, 60, 300, 900, 3600, 14400, 28800};

  // Whether `change` may be applied to the settings in `current`: nothing,
  // or the first rule it breaks as a user-facing message (`conflict` when it
  // was made from settings that no longer hold).
  static Expected<void, QuorvaneError> validate(const MacPowerChange& change, const MacPowerSnapshot& current);

  // The lock delay that `sysadminctl -screenLock status` reports: its output
  // (standard output then standard error) and exit status. Exactly one line
  // ending in the status words, with any text before them, gives the delay;
  // anything else gives an unavailable timer. `managed` is left false.
  static MacPowerTimer parseLock(std::string_view output, int32_t status);

  // The power sources of `pmset -g custom`, in the order of their headers.
  static std::vector<MacPowerSource> parseSources(std::string_view output);
};

}  // namespace tw
