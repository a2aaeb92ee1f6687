#include "platform/mac/services/network_interfaces.hpp"

#include "platform/sim/services/sim_network_interfaces.hpp"

namespace tw::platform {

const NetworkInterfaces& NetworkInterfaces::system() {
  static const sim::SimNetworkInterfaces facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
