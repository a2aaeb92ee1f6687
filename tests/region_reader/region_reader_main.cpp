// Reads the live edge regions of the simulated Mac of $HOME once per line
// "read <timeout>" on standard input, in one process, and answers each with
// one JSON line: the regions (null when absent) and how many connections to
// the region service the process has opened so far.

#include <iostream>
#include <string>

#include "base/json_coding.hpp"
#include "helper/core/live_connections.hpp"
#include "platform/mac/services/edge_region_service.hpp"

int main() {
  for (std::string line; std::getline(std::cin, line);) {
    if (line.rfind("read ", 0) != 0) continue;
    const auto regions = tw::LiveConnections::readRegions(std::stod(line.substr(5)));
    tw::json::Json answer = {{"regions", nullptr},
                             {"connections", tw::platform::EdgeRegionService::connectionsOpened()}};
    if (regions) {
      answer["regions"] = tw::json::Json::array();
      for (const auto& region : *regions) answer["regions"].push_back(region.toJson());
    }
    std::cout << answer.dump() << std::endl;
  }
  return 0;
}
