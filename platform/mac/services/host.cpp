#include "platform/mac/services/host.hpp"

#include "platform/sim/services/sim_host.hpp"

namespace tw::platform {

const Host& Host::system() {
  static const sim::SimHost host(sim::SimHome::ofThisProcess());
  return host;
}

}  // namespace tw::platform
