#include "platform/mac/displays/displays.hpp"

#include "platform/sim/displays/sim_displays.hpp"

namespace tw::platform {

const Displays& Displays::system() {
  // Without a usable HOME there is no Mac: its missing files fail every call.
  static const sim::SimDisplays displays(sim::SimHome::ofThisProcess().value_or(sim::SimHome("/nonexistent")));
  return displays;
}

}  // namespace tw::platform
