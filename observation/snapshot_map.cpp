#include "observation/snapshot_map.hpp"

#include <algorithm>

namespace tw::WorldLayout {

SnapshotMap snapshotMap(const Snapshot& source, const std::vector<Snapshot>& helpers) {
  SnapshotMap map;
  for (const auto& h : helpers) map[h.deviceID] = &h;
  map[source.deviceID] = &source;
  return map;
}

std::vector<const Snapshot*> snapshotsOf(const SnapshotMap& map) {
  std::vector<const Snapshot*> snapshots;
  snapshots.reserve(map.size());
  for (const auto& [device, s] : map) snapshots.push_back(s);
  return snapshots;
}

const std::optional<std::vector<Crossing>>& activeCrossings(const Snapshot& snapshot) {
  return snapshot.runtimeTopologyAvailable == true ? snapshot.runtimeLinks : snapshot.runtimeCandidateLinks;
}

std::set<std::string> reachOver(const std::string& start, const std::vector<Crossing>& crossings, size_t passes) {
  std::set<std::string> reached = {start};
  for (size_t pass = 0; pass < passes; ++pass) {
    const size_t before = reached.size();
    for (const auto& crossing : crossings) {
      const bool touches = std::any_of(crossing.begin(), crossing.end(),
                                       [&](const Endpoint& e) { return reached.count(e.device) != 0; });
      if (!touches) continue;
      for (const auto& e : crossing) reached.insert(e.device);
    }
    if (reached.size() == before) break;  // nothing more to find
  }
  return reached;
}

std::set<std::string> devicesOf(const std::vector<Screen>& screens) {
  std::set<std::string> devices;
  for (const auto& s : screens) devices.insert(s.device);
  return devices;
}

std::set<std::string> idsOf(const std::vector<Screen>& screens) {
  std::set<std::string> ids;
  for (const auto& s : screens) ids.insert(s.id());
  return ids;
}

}  // namespace tw::WorldLayout
