#include "platform/sim/state/announcements.hpp"

#include <sys/stat.h>

#include <chrono>

#include "platform/mac/services/notification_bus.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/state/sim_clock.hpp"

namespace tw::platform::sim {

Expected<void> announce(const SimHome& home, const std::string& name, const json::Json& userInfo) {
  auto run = runFolderPath(home.home());
  if (!run) return Unexpected{run.error()};
  const std::string bus = *run + "/bus";
  struct stat st {};
  if (::lstat(bus.c_str(), &st) != 0) return {};
  const double postedAt = std::chrono::duration<double>(SimClock(home).wallNow()).count();
  return postToBus(bus, name, std::nullopt, userInfo, postedAt);
}

}  // namespace tw::platform::sim
