#include "platform/mac/displays/display_reconfiguration.hpp"

#include "platform/sim/displays/sim_display_reconfiguration.hpp"

namespace tw::platform {

DisplayReconfiguration& DisplayReconfiguration::system() {
  static sim::SimDisplayReconfiguration reconfiguration(sim::SimHome::ofThisProcess());
  return reconfiguration;
}

}  // namespace tw::platform
