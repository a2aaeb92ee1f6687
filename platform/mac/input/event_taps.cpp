#include "platform/mac/input/event_taps.hpp"

#include "platform/sim/input/sim_event_taps.hpp"

namespace tw::platform {

EventTaps& EventTaps::system() {
  static sim::SimEventTaps facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
