#include "platform/sim/state/sim_home.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/runtime/files/private_directory.hpp"

namespace tw::platform::sim {

Expected<SimHome> SimHome::fromEnvironment() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return Unexpected{std::string("HOME is not set to an absolute path")};
  return SimHome(home);
}

std::optional<SimHome> SimHome::ofThisProcess() {
  auto home = fromEnvironment();
  if (!home) return std::nullopt;
  return *home;
}

Expected<void> SimHome::checkFolder() const {
  if (!folderExists()) return Unexpected{"no simulated Mac at " + home_ + " (run `tarnwick-sim mac init`)"};
  return checkPrivateDirectory(stateFolder());
}

bool SimHome::folderExists() const {
  struct stat st {};
  return ::lstat(stateFolder().c_str(), &st) == 0;
}

}  // namespace tw::platform::sim
