#pragma once

#include <optional>

#include "app/permissions/app_permission_native_status.hpp"

namespace tw {

// What is known about the permissions at one moment: each process's report
// about itself, and whether the Mac's SSH server is on. All absent at first.
struct AppPermissionFacts {
  std::optional<AppPermissionNativeStatus> settings;    // the settings window process's
  std::optional<AppPermissionNativeStatus> background;  // the background agent's
  std::optional<bool> remoteLogin;

  friend bool operator==(const AppPermissionFacts&, const AppPermissionFacts&) = default;
};

}  // namespace tw
