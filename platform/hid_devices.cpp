#include "platform/hid_devices.hpp"

#include "platform/device_arrivals.hpp"
#include "platform/sim/sim_hid_devices.hpp"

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
