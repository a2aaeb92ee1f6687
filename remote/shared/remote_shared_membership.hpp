#pragma once

#include <optional>
#include <set>
#include <string>

namespace tw {

// The facts of this Mac's place in a shared desk that decide whether a
// settings action may be answered by this Mac alone. A snapshot, built anew
// for every admission. An owner is the name the central model files a Mac's
// screens under.
struct RemoteSharedMembership {
  std::set<std::string> localOwners;       // owners with no address: this Mac
  std::set<std::string> activeOwners;      // owners of the connected screens
  std::set<std::string> rememberedOwners;  // owners of the remembered screens
  std::optional<std::set<std::string>> storedOwners;  // none without a stored desk profile
  bool hasStoredPositions = false;
  bool configuredPeers = false;
  bool foreignRoutes = false;
  bool coordinatorIsLocal = false;
  bool hasLinks = false;
  bool hasPending = false;
  bool hasDeferred = false;
  bool unclassifiedStoredState = false;

  // This Mac stands alone and every connected screen is its own: enough to
  // read and rename displays.
  bool namesOnly() const;
  // This Mac stands alone and every screen it has seen, remembered or stored
  // is its own: needed for layout, size and shortcuts.
  bool soleMember() const;

  friend bool operator==(const RemoteSharedMembership&, const RemoteSharedMembership&) = default;
};

}  // namespace tw
