#include "observation/display_connection_observation.hpp"

namespace tw::DisplayConnectionObservation {

std::set<std::string> detachedAwakeOwners(const ObservedLayout& observed, const Snapshot& source,
                                          const std::vector<Snapshot>& helpers) {
  if (!observed.reliable || source.runtimeTopologyAvailable != true) return {};
  std::set<std::string> owners;
  for (const auto& h : helpers) {
    if (h.deviceID != source.deviceID && h.runtimeTopologyAvailable == true && h.displaysAsleep == false &&
        observed.positionedDevices.count(h.deviceID) == 0) {
      owners.insert(h.deviceID);
    }
  }
  return owners;
}

}  // namespace tw::DisplayConnectionObservation
