#include "platform/mac/displays/display_configuration.hpp"

#include "platform/sim/displays/sim_display_configuration.hpp"

namespace tw::platform {

DisplayConfiguration& DisplayConfiguration::system() {
  // Without a usable HOME there is no Mac: every configuration fails to begin.
  static sim::SimDisplayConfiguration configuration(sim::SimHome::ofThisProcess(), Clock::system());
  return configuration;
}

}  // namespace tw::platform
