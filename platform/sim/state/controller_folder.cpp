// The controller folder as the simulated Mac places it: in the run folder of
// the Mac this process runs on, else in /tmp as on any Mac.

#include "platform/runtime/files/controller_folder.hpp"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform {
namespace {

// The run folder of the simulated Mac this process runs on, or /tmp when
// $HOME holds none: every program of one Mac reads the same home.
std::string parentFolder() {
  if (const auto mac = sim::SimHome::ofThisProcess(); mac && mac->folderExists()) {
    if (auto run = runFolderPath(mac->home())) return *run;
  }
  return "/tmp";
}

}  // namespace

std::string controllerFolder(std::string_view rootID) {
  char hash[17];
  std::snprintf(hash, sizeof(hash), "%" PRIX64, fnv1a64(rootID));
  return parentFolder() + "/TarnwickController-" + std::to_string(::getuid()) + "-" + hash;
}

}  // namespace tw::platform
