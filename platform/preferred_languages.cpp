#include "platform/preferred_languages.hpp"

#include "platform/sim/sim_languages.hpp"

namespace tw::platform {

PreferredLanguages& PreferredLanguages::system() {
  static sim::SimLanguages facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
