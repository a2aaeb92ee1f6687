#include "platform/sim/sim_multitouch.hpp"

#include "platform/sim/sim_hid_devices.hpp"
#include "platform/sim/sim_input.hpp"

namespace tw::platform::sim {

namespace {

json::Json multitouchDevices(const std::optional<SimHome>& home) {
  if (!home || !home->folderExists()) return json::Json::array();
  const json::Json input = readInput(*home);
  const auto multitouch = input.find("multitouch");
  if (multitouch == input.end() || !multitouch->is_object()) return json::Json::array();
  const auto devices = multitouch->find("devices");
  return devices != multitouch->end() && devices->is_array() ? *devices : json::Json::array();
}

}  // namespace

bool SimMultitouch::available() { return !multitouchDevices(home_).empty(); }

std::vector<MultitouchDevice> SimMultitouch::devices() {
  std::vector<MultitouchDevice> list;
  for (const auto& entry : multitouchDevices(home_)) {
    const auto properties = hidDeviceFrom(entry);
    list.push_back({entry.value("address", uint64_t{0}), properties.registryID, properties.transport,
                    properties.product, properties.virtualDevice});
  }
  return list;
}

int32_t SimMultitouch::start(uint64_t device, PathCallback callback) {
  (void)callback;  // path events are not injected on the simulated Mac
  for (const auto& entry : multitouchDevices(home_)) {
    if (entry.value("address", uint64_t{0}) == device) return entry.value("startStatus", 0);
  }
  return -1;
}

void SimMultitouch::stop(uint64_t device) { (void)device; }

}  // namespace tw::platform::sim
