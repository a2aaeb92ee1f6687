#include "platform/registry.hpp"

#include "platform/sim/sim_registry.hpp"

namespace tw::platform {

const Registry& Registry::system() {
  static const sim::SimRegistry registry(sim::SimHome::ofThisProcess().value_or(sim::SimHome("/nonexistent")));
  return registry;
}

}  // namespace tw::platform
