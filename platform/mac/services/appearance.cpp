#include "platform/mac/services/appearance.hpp"

#include "platform/sim/services/sim_appearance.hpp"

namespace tw::platform {

Appearance& Appearance::system() {
  static sim::SimAppearance facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
