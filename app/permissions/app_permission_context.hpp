#pragma once

namespace tw {

// What the permissions need to know about the desk: whether it includes other
// Macs, and whether the connections to them were verified.
struct AppPermissionContext {
  bool usesOtherMacs = false;
  bool connectionVerified = false;

  friend bool operator==(const AppPermissionContext&, const AppPermissionContext&) = default;
};

}  // namespace tw
