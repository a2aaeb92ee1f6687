#pragma once

#include <string>
#include <vector>

#include "platform/sim/cli/commands.hpp"

namespace tw::testing {

// What `gamma show` says of each online display's table, in display order:
// "identity", "black" or "custom".
inline std::vector<std::string> gammaTableKinds(const platform::sim::SimHome& home) {
  const auto result = platform::sim::runCommand({"gamma", "show", "--home", home.home()});
  const auto shown = json::parse(result.out);
  std::vector<std::string> kinds;
  if (!shown) return kinds;
  for (const auto& display : *shown) kinds.push_back(display.value("table", std::string()));
  return kinds;
}

}  // namespace tw::testing
