#include "platform/mac/displays/built_in_brightness.hpp"

#include "platform/sim/displays/sim_built_in_brightness.hpp"

namespace tw::platform {

BuiltInBrightness& BuiltInBrightness::system() {
  static sim::SimBuiltInBrightness facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
