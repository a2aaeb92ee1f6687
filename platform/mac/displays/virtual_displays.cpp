#include "platform/mac/displays/virtual_displays.hpp"

#include "platform/sim/displays/sim_virtual_displays.hpp"

namespace tw::platform {

VirtualDisplays& VirtualDisplays::system() {
  // Without a usable HOME there is no Mac: no class exists and nothing is made.
  static sim::SimVirtualDisplays displays(sim::SimHome::ofThisProcess());
  return displays;
}

}  // namespace tw::platform
