#include "observation/connection_return_observation.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "geometry/layout_memory_matches.hpp"
#include "observation/crossings.hpp"
#include "observation/display_participation.hpp"
#include "observation/runtime_geometry.hpp"
#include "observation/snapshot_map.hpp"
#include "observation/world_layout.hpp"

namespace tw::WorldLayout {
namespace {

SnapshotMap byDevice(const std::vector<Snapshot>& snapshots) {
  SnapshotMap map;
  for (const auto& s : snapshots) map[s.deviceID] = &s;
  return map;
}

bool sameDevices(const SnapshotMap& a, const SnapshotMap& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return x.first == y.first; });
}

// The ids of the screens of the last observation, when it was reliable and
// connected. It is observed afresh, with no identity catalog, so that nothing
// learnt since changes what it was.
std::optional<std::set<std::string>> previousScreenIDs(const Snapshot& source, const SnapshotMap& previous) {
  std::vector<Snapshot> helpers;
  helpers.reserve(previous.size());
  for (const auto& [device, s] : previous) helpers.push_back(*s);
  auto context = DisplayParticipation::context(*previous.at(source.deviceID), std::move(helpers));
  const ObservedLayout observed = observePhysical(std::move(context.source), std::move(context.helpers), {});
  if (!observed.reliable || !observed.connected) return std::nullopt;
  return idsOf(observed.screens);
}

// The Mac's own displays are as they were: the same set, and every connected
// one at the same local frame with the same role.
bool ownDisplaysUnchanged(const Snapshot& now, const Snapshot& then) {
  if (idsOf(now.localScreens) != idsOf(then.localScreens)) return false;
  return std::all_of(now.localScreens.begin(), now.localScreens.end(), [&](const Screen& s) {
    if (!s.isConnected()) return true;
    const std::string id = s.id();
    return std::any_of(then.localScreens.begin(), then.localScreens.end(), [&](const Screen& t) {
      return t.id() == id && t.localFrame == s.localFrame && t.primary == s.primary;
    });
  });
}

bool within(const std::set<std::string>& ids, const std::set<std::string>& all) {
  return std::includes(all.begin(), all.end(), ids.begin(), ids.end());
}

}  // namespace

std::optional<std::vector<Screen>> connectionReturnObservation(const Snapshot& source,
                                                               const std::vector<Snapshot>& helpers,
                                                               const std::vector<Snapshot>& previous) {
  const SnapshotMap current = snapshotMap(source, helpers);
  const SnapshotMap before = byDevice(previous);
  if (current.size() < 2 || !sameDevices(current, before) || before.count(source.deviceID) == 0) {
    return std::nullopt;
  }
  const auto previousIDs = previousScreenIDs(source, before);
  if (!previousIDs) return std::nullopt;

  const std::vector<const Snapshot*> all = snapshotsOf(current);
  std::map<std::string, std::vector<Screen>> views;
  std::vector<std::string> returning;
  std::vector<Crossing> collected;
  for (const auto& [device, now] : current) {
    const Snapshot& then = *before.at(device);
    if (now->displaysAsleep != false || then.displaysAsleep != false) return std::nullopt;
    if (!ownDisplaysUnchanged(*now, then)) return std::nullopt;
    auto geometry = validatedRuntimeGeometry(*now, all);
    if (!geometry) return std::nullopt;
    const auto& active = activeCrossings(*now);
    if (!active || !supportedCurrentCrossings(*now, *geometry, *active)) return std::nullopt;
    collected.insert(collected.end(), active->begin(), active->end());

    // More screens than before, all of the old ones among them, a previous
    // runtime view within the old screens, and a crossing to a new screen.
    const std::set<std::string> ids = idsOf(*geometry);
    const bool grown = now->runtimeTopologyAvailable == true && geometry->size() > previousIDs->size() &&
                       within(*previousIDs, ids) && then.runtimeFrames &&
                       within(idsOf(*then.runtimeFrames), *previousIDs) &&
                       std::any_of(active->begin(), active->end(), [&](const Crossing& c) {
                         return std::any_of(c.begin(), c.end(), [&](const Endpoint& e) {
                           return previousIDs->count(e.device + "/" + e.display) == 0;
                         });
                       });
    if (grown) returning.push_back(device);
    views.emplace(device, std::move(*geometry));
  }
  if (returning.empty()) return std::nullopt;

  std::optional<std::vector<Screen>> result;
  for (const auto& device : returning) {
    const std::vector<Screen>& grown = views.at(device);
    const auto p = std::find_if(grown.begin(), grown.end(),
                                [&](const Screen& s) { return s.device == source.deviceID && s.primary; });
    if (p == grown.end()) return std::nullopt;
    const std::set<std::string> ids = idsOf(grown);
    for (const auto& [other, view] : views) {
      if (!within(idsOf(view), ids)) return std::nullopt;
    }
    const std::set<std::string> devices = devicesOf(grown);
    if (!within(devices, reachOver(source.deviceID, collected, devices.size()))) return std::nullopt;

    std::vector<Screen> shifted = grown;
    const double dx = p->localFrame.x - p->frame.x;
    const double dy = p->localFrame.y - p->frame.y;
    for (auto& s : shifted) s.frame = s.frame.offset(dx, dy);
    if (result && !LayoutMemory::matches(*result, shifted, 2)) return std::nullopt;
    result = std::move(shifted);
  }
  return result;
}

}  // namespace tw::WorldLayout
