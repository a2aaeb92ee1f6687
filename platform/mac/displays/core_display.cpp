#include "platform/mac/displays/core_display.hpp"

#include "platform/sim/displays/sim_registry.hpp"

namespace tw::platform {

const CoreDisplay* CoreDisplay::system() {
  // The one lookup of the process; static initialisation is safe when
  // several threads get here first at once.
  static const CoreDisplay* const library = []() -> const CoreDisplay* {
    const auto home = sim::SimHome::ofThisProcess();
    if (!home || !sim::SimCoreDisplay::present(*home)) return nullptr;
    static const sim::SimCoreDisplay present(*home);
    return &present;
  }();
  return library;
}

}  // namespace tw::platform
