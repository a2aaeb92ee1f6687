#include "platform/console.hpp"

#include "platform/sim/sim_console.hpp"

namespace tw::platform {

const Console& Console::system() {
  static const sim::SimConsole facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
