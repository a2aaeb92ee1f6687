#include "platform/hid_devices.hpp"

#include "platform/sim/sim_hid_devices.hpp"

namespace tw::platform {

HidDevices& HidDevices::system() {
  static sim::SimHidDevices facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
