#pragma once

#include <map>
#include <string>

#include "model/frame.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/security/permissions.hpp"

namespace tw {

// The permissions desk routing needs on this Mac.
struct RoutingNativePermissions {
  bool accessibility = false;
  bool listen = false;
  bool post = false;

  bool ready() const { return accessibility && listen && post; }
  friend bool operator==(const RoutingNativePermissions&, const RoutingNativePermissions&) = default;
};

// The native queries of desk routing. Neither fails: each answers what it
// can trust, and nothing ever prompts the user.
namespace RoutingNativeSystem {

// The three preflights for the application `bundleID`.
RoutingNativePermissions permissions(platform::Permissions& grants, const std::string& bundleID);
// The same for this process's bundle on this Mac.
RoutingNativePermissions permissions();

// The frames of the active displays keyed by display UUID; empty whenever
// the list cannot be trusted (a failed call, no or more than 64 displays, a
// frame that is not valid, or one UUID twice).
std::map<std::string, Frame> displays(const platform::Displays& displays);
std::map<std::string, Frame> displays();

}  // namespace RoutingNativeSystem

}  // namespace tw
