#include "platform/mac/services/preferred_languages.hpp"

#include "platform/sim/services/sim_languages.hpp"

namespace tw::platform {

PreferredLanguages& PreferredLanguages::system() {
  static sim::SimLanguages facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
