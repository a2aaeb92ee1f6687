#include "observation/runtime_presence.hpp"

namespace tw {

namespace {

void addRuntimeLinkedDevices(const Snapshot& s, std::set<std::string>& devices) {
  if (s.runtimeTopologyAvailable != true || !s.runtimeLinks) return;
  for (const auto& link : *s.runtimeLinks) {
    for (const auto& e : link) devices.insert(e.device);
  }
}

}  // namespace

std::set<std::string> runtimeLinkedDevices(const std::vector<Snapshot>& snapshots) {
  std::set<std::string> devices;
  for (const auto& s : snapshots) addRuntimeLinkedDevices(s, devices);
  return devices;
}

std::set<std::string> runtimeLinkedDevices(const std::vector<const Snapshot*>& snapshots) {
  std::set<std::string> devices;
  for (const Snapshot* s : snapshots) addRuntimeLinkedDevices(*s, devices);
  return devices;
}

bool reportsEmptyRuntime(const Snapshot& snapshot) {
  return snapshot.runtimeTopologyAvailable == true && snapshot.runtimeLinks && snapshot.runtimeLinks->empty() &&
         snapshot.runtimeRegions && snapshot.runtimeRegions->empty();
}

}  // namespace tw
