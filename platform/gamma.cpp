#include "platform/gamma.hpp"

#include "platform/sim/sim_gamma.hpp"

namespace tw::platform {

Gamma& Gamma::system() {
  static sim::SimGamma facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
