#include "platform/mac/input/multitouch.hpp"

#include "platform/sim/input/sim_multitouch.hpp"

namespace tw::platform {

// The framework is private and absent on Linux: only the stand-in answers.
Multitouch& Multitouch::system() {
  static sim::SimMultitouch facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
