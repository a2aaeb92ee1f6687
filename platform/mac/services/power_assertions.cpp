#include "platform/mac/services/power_assertions.hpp"

#include "platform/sim/services/sim_power_assertions.hpp"

namespace tw::platform {

PowerAssertions& PowerAssertions::system() {
  static sim::SimPowerAssertions facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
