#include "app/input/notification_dismiss_batch.hpp"

#include <chrono>
#include <thread>

#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"

namespace tw {

double NotificationDismissBatch::systemUptime() { return platform::uptimeSeconds(platform::Clock::system()); }

void NotificationDismissBatch::pauseBriefly() {
  std::this_thread::sleep_for(std::chrono::duration<double>(pauseSeconds));
}

}  // namespace tw
