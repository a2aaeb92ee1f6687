#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/screen.hpp"
#include "monitors/monitor_control_state.hpp"

namespace tw {

// The titles that the arrangement gives this Mac's displays.
struct MonitorDisplayNames {
  // A map from row id to `resolve(screen)` of the one connected screen of the
  // one local owner whose UUID is the row's; empty unless `localOwners` holds
  // exactly one identifier. A UUID text is compared in its upper-case form,
  // any other text exactly. Rows with no such screen, or several, get no entry.
  static std::map<std::string, std::string> titles(const std::vector<MonitorControlState>& monitors,
                                                   const std::vector<Screen>& screens,
                                                   const std::set<std::string>& localOwners,
                                                   const std::function<std::string(const Screen&)>& resolve);
};

}  // namespace tw
