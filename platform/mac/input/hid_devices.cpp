#include "platform/mac/input/hid_devices.hpp"

#include "platform/mac/input/device_arrivals.hpp"
#include "platform/sim/input/sim_hid_devices.hpp"

namespace tw::platform {

HidDevices& HidDevices::system() {
  static sim::SimHidDevices facility(sim::SimHome::ofThisProcess());
  return facility;
}

DeviceArrivals& DeviceArrivals::system() {
  static sim::SimDeviceArrivals facility(std::nullopt);
  return facility;
}

}  // namespace tw::platform
