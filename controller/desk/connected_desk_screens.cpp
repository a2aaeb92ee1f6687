// The screens of a list that belong to the desk as it stands: the screens of
// Macs whose displays left the arrangement while the Mac stayed awake are left
// out.

#include <algorithm>
#include <vector>

#include "controller/model/quorvane_model.hpp"
#include "observation/display_connection_observation.hpp"
#include "observation/world_layout.hpp"

namespace tw {

std::vector<Screen> QuorvaneModel::connectedDeskScreens(const std::vector<Screen>& list) const {
  if (!observedReliable) return list;
  const Snapshot* local = nullptr;
  std::vector<Snapshot> helpers;
  helpers.reserve(snapshots.size());
  for (const auto& [device, snapshot] : snapshots) {
    helpers.push_back(snapshot);
    const auto address = addresses.find(snapshot.deviceID);
    if (!local && address != addresses.end() && address->second.empty()) local = &snapshot;
  }
  if (!local) return list;
  const auto observed = WorldLayout::observe(*local, helpers, identities);
  const auto detached = DisplayConnectionObservation::detachedAwakeOwners(observed, *local, helpers);
  std::vector<Screen> kept;
  std::copy_if(list.begin(), list.end(), std::back_inserter(kept),
               [&](const Screen& screen) { return !detached.contains(screen.device); });
  return kept;
}

}  // namespace tw
