#include "platform/mac/displays/orientation.hpp"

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

}  // namespace tw::platform
