#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "observation/display_panel_identity.hpp"

namespace tw {

// Which display an AV service (and so its DDC/CI channel) belongs to.
struct MonitorDDCRouting {
  // The key of the one display in `displays` whose panel is `identity`, when
  // exactly one of the `services` has that identity too; otherwise nothing,
  // so twin panels and twin services never get DDC control.
  static std::optional<std::string> target(const DisplayPanelIdentity& identity,
                                           const std::map<std::string, DisplayPanelIdentity>& displays,
                                           const std::vector<DisplayPanelIdentity>& services);
};

}  // namespace tw
