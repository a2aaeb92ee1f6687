// Reads the live connections of the simulated Mac of $HOME once, as a helper
// does, with every default: the Mac's displays as this Mac's screens, the
// live edge regions, the `log` program and the data directory. The first
// argument is this Mac's device identifier, the others the known devices.
// Prints the observation as one JSON line (absent fields as null).

#include <chrono>
#include <iostream>
#include <set>
#include <string>

#include "base/json_coding.hpp"
#include "helper/core/live_connections.hpp"
#include "helper/core/local_displays.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/data_directory.hpp"

namespace {

template <class T>
tw::json::Json optionalJson(const std::optional<T>& value) {
  return value ? tw::json::Coding<T>::encode(*value) : tw::json::Json(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string own = argv[1];
  const std::set<std::string> known(argv + 2, argv + argc);
  auto locals = tw::LocalDisplays::localInventory();
  if (!locals) {
    std::cerr << locals.error().message << "\n";
    return 1;
  }
  for (auto& screen : *locals) screen.device = own;
  const double now = std::chrono::duration<double>(tw::platform::Clock::system().uptime()).count();
  const auto observation = tw::LiveConnections::readRuntime(own, *locals, known, tw::dataDirectory(), {}, now,
                                                            tw::LiveConnections::bootSession());
  const tw::json::Json answer = {
      {"links", optionalJson(observation.links)},
      {"devices", optionalJson(observation.devices)},
      {"cache", optionalJson(observation.cache)},
      {"regions", optionalJson(observation.regions)},
      {"geometryFallbackAllowed", observation.geometryFallbackAllowed},
      {"candidateLinks", optionalJson(observation.candidateLinks)},
  };
  std::cout << answer.dump() << std::endl;
  return 0;
}
