#include "monitors/monitor_ddc_routing.hpp"

#include <algorithm>

namespace tw {

std::optional<std::string> MonitorDDCRouting::target(const DisplayPanelIdentity& identity,
                                                     const std::map<std::string, DisplayPanelIdentity>& displays,
                                                     const std::vector<DisplayPanelIdentity>& services) {
  std::optional<std::string> found;
  int matches = 0;
  for (const auto& [key, panel] : displays) {
    if (panel != identity) continue;
    found = key;
    ++matches;
  }
  if (matches != 1 || std::count(services.begin(), services.end(), identity) != 1) return std::nullopt;
  return found;
}

}  // namespace tw
