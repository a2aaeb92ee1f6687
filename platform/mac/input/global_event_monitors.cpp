#include "platform/mac/input/global_event_monitors.hpp"

#include "platform/sim/input/sim_global_event_monitors.hpp"

namespace tw::platform {

GlobalEventMonitors& GlobalEventMonitors::system() {
  static sim::SimGlobalEventMonitors facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
