#include "observation/runtime_presence.hpp"

namespace tw {

std::set<std::string> runtimeLinkedDevices(const std::vector<Snapshot>& snapshots) {
  std::set<std::string> devices;
  for (const auto& s : snapshots) {
    if (s.runtimeTopologyAvailable != true || !s.runtimeLinks) continue;
    for (const auto& link : *s.runtimeLinks) {
      for (const auto& e : link) devices.insert(e.device);
    }
  }
  return devices;
}

bool reportsEmptyRuntime(const Snapshot& snapshot) {
  return snapshot.runtimeTopologyAvailable == true && snapshot.runtimeLinks && snapshot.runtimeLinks->empty() &&
         snapshot.runtimeRegions && snapshot.runtimeRegions->empty();
}

}  // namespace tw
