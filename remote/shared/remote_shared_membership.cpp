#include "remote/shared/remote_shared_membership.hpp"

#include <algorithm>

namespace tw {

namespace {

bool ownersAreLocal(const std::set<std::string>& owners, const std::set<std::string>& local) {
  return std::includes(local.begin(), local.end(), owners.begin(), owners.end());
}

// No desk beyond this Mac: one local owner, no peers, routes, links or
// coordinator elsewhere, nothing pending and nothing unexplained.
bool standsAlone(const RemoteSharedMembership& m) {
  return !m.unclassifiedStoredState && m.localOwners.size() == 1 && !m.configuredPeers && !m.foreignRoutes &&
         m.coordinatorIsLocal && !m.hasLinks && !m.hasPending && !m.hasDeferred;
}

}  // namespace

bool RemoteSharedMembership::namesOnly() const {
  return standsAlone(*this) && ownersAreLocal(activeOwners, localOwners);
}

bool RemoteSharedMembership::soleMember() const {
  if (!standsAlone(*this) || !ownersAreLocal(activeOwners, localOwners) ||
      !ownersAreLocal(rememberedOwners, localOwners))
    return false;
  return storedOwners ? ownersAreLocal(*storedOwners, localOwners) : !hasStoredPositions;
}

}  // namespace tw
