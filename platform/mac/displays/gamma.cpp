#include "platform/mac/displays/gamma.hpp"

#include "platform/sim/displays/sim_gamma.hpp"

namespace tw::platform {

Gamma& Gamma::system() {
  static sim::SimGamma facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
