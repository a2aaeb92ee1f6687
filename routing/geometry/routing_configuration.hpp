#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/peer.hpp"
#include "model/profile.hpp"
#include "model/screen.hpp"
#include "routing/geometry/routing_display.hpp"

namespace tw {

// The one picture of the desk that routing works from, built only while the
// live screens agree exactly with the arrangement remembered in the profile:
// which displays take part and where each stands natively and physically,
// which Mac is this one, at which SSH address every other Mac is reached, and
// which Macs cannot receive routed input. An immutable value once built.
struct RoutingConfiguration {
  std::vector<RoutingDisplay> displays;    // one per connected screen, by `id` in text order
  std::string localDeviceID;               // never empty
  std::map<std::string, std::string> peers;  // device → accepted SSH address
  std::map<std::string, Screen> screenByID;  // display `id` → the live screen behind it
  std::set<std::string> helperlessDeviceIDs;
  std::set<std::string> unavailableDeviceIDs;
  std::string configDigest;  // 64 lower-case hexadecimal digits

  // `profile` is the committed one, `screens` those observed on every Mac,
  // `peers` the desk's peers (only their addresses count) and `addresses` the
  // SSH address used for each Mac (empty for this one). Fails with the first
  // difference found; nothing is built then.
  static Expected<RoutingConfiguration, QuorvaneError> make(const Profile& profile, const std::vector<Screen>& screens,
                                                            const std::string& localDeviceID,
                                                            const std::vector<Peer>& peers,
                                                            const std::map<std::string, std::string>& addresses);

  // The displays of this Mac, in `id` order.
  std::vector<RoutingDisplay> localDisplays() const;
  // Whether routed input can go to the Mac `deviceID`.
  bool canReceive(const std::string& deviceID) const;

  friend bool operator==(const RoutingConfiguration&, const RoutingConfiguration&) = default;
};

}  // namespace tw
