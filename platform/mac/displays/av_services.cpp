#include "platform/mac/displays/av_services.hpp"

#include "platform/sim/displays/sim_av_services.hpp"

namespace tw::platform {

AvServices& AvServices::system() {
  static sim::SimAvServices facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
