#include "platform/mac/security/console.hpp"

#include "platform/sim/security/sim_console.hpp"

namespace tw::platform {

const Console& Console::system() {
  static const sim::SimConsole facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
