#include "platform/mac/displays/registry.hpp"

#include "platform/sim/displays/sim_registry.hpp"

namespace tw::platform {

const Registry& Registry::system() {
  static const sim::SimRegistry registry(sim::SimHome::ofThisProcess().value_or(sim::SimHome("/nonexistent")));
  return registry;
}

}  // namespace tw::platform
