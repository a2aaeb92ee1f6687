#include "platform/mac/displays/orientation.hpp"

#include "platform/sim/displays/sim_orientation.hpp"

namespace tw::platform {

int32_t waitForOrientation(const std::function<std::optional<int32_t>()>& rotation, int32_t degrees,
                           const Clock& clock, const std::function<void()>& pause) {
  const auto deadline = clock.uptime() + Orientation::settleLimit;
  while (true) {
    if (rotation() == degrees) return Orientation::applied;
    if (clock.uptime() >= deadline) return Orientation::timedOut;
    pause();
  }
}

std::unique_ptr<Orientation> Orientation::system() {
  return std::make_unique<sim::SimOrientation>(sim::SimHome::ofThisProcess(), Clock::system());
}

}  // namespace tw::platform
