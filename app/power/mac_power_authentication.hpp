#pragma once

#include <optional>

#include "app/power/mac_power_host.hpp"
#include "app/power/mac_power_secret.hpp"
#include "contracts/mac_power_change.hpp"
#include "platform/mac/apps/alert.hpp"

namespace tw::platform {
class Application;
}

namespace tw {

// Asks the user for the login password of a Mac before one of its power or
// lock settings is changed: a modal alert with one secure field.
struct MacPowerAuthentication {
  // The alert for changing `setting` on `host`.
  static platform::Alert alert(const MacPowerHost& host, MacPowerSetting setting);

  // Brings the application to the front, shows the alert and waits until it
  // is answered. The typed password on "Change" (an empty one too), none on
  // "Cancel" or when there is nobody to ask. The field's text is taken once
  // and wiped at once.
  static std::optional<MacPowerSecret> request(platform::Application& application, const MacPowerHost& host,
                                               MacPowerSetting setting);
  // The same through this process's application; none without one.
  static std::optional<MacPowerSecret> request(const MacPowerHost& host, MacPowerSetting setting);

  // The field's accessible name and placeholder: a MacPower key.
  static constexpr const char* fieldKey = "Mac login password";
};

}  // namespace tw
