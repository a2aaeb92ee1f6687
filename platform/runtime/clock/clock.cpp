#include "platform/runtime/clock/clock.hpp"

#include "platform/sim/state/sim_clock.hpp"

namespace tw::platform {

const Clock& Clock::system() {
  // Every process of a simulated Mac reads the same offsets, so a test can
  // move time for the helper, its watchdog and the controller at once.
  static const sim::SimClock clock(sim::SimHome::ofThisProcess());
  return clock;
}

}  // namespace tw::platform
