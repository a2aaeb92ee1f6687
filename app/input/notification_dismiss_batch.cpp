#include "app/input/notification_dismiss_batch.hpp"

#include <chrono>
#include <thread>

#include "platform/clock.hpp"
#include "platform/uptime_seconds.hpp"

namespace tw {

double NotificationDismissBatch::systemUptime() { return platform::uptimeSeconds(platform::Clock::system()); }

void NotificationDismissBatch::pauseBriefly() {
  std::this_thread::sleep_for(std::chrono::duration<double>(pauseSeconds));
}

}  // namespace tw
