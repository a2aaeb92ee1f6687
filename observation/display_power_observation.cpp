#include "observation/display_power_observation.hpp"

#include "observation/runtime_presence.hpp"

namespace tw::DisplayPowerObservation {

std::set<std::string> unavailableOwners(const std::vector<Snapshot>& helpers) {
  const std::set<std::string> linked = runtimeLinkedDevices(helpers);
  std::set<std::string> owners;
  for (const auto& h : helpers) {
    if (h.displaysAsleep == true && reportsEmptyRuntime(h) && linked.count(h.deviceID) == 0) {
      owners.insert(h.deviceID);
    }
  }
  return owners;
}

std::vector<Screen> visible(const std::vector<Screen>& screens, const std::vector<Snapshot>& helpers) {
  const std::set<std::string> hidden = unavailableOwners(helpers);
  std::vector<Screen> shown;
  shown.reserve(screens.size());
  for (const auto& s : screens) {
    if (hidden.count(s.device) == 0) shown.push_back(s);
  }
  return shown;
}

bool hasUnavailableHelper(const std::vector<Snapshot>& helpers) { return !unavailableOwners(helpers).empty(); }

}  // namespace tw::DisplayPowerObservation
