#include "platform/mac/input/hid_event_system.hpp"

#include "platform/sim/input/sim_hid_event_system.hpp"

namespace tw::platform {

HidEventSystem& HidEventSystem::system() {
  static sim::SimHidEventSystem facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
