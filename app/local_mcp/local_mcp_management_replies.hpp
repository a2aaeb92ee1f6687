#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/screen.hpp"
#include "remote/control/control_work_publication_identity.hpp"

namespace tw::LocalMCPManagementReplies {

// The reply objects of the approval sheet's management requests. Keys are
// ordered by the object type itself; the broker writes them compactly.

// A screen of this Mac as the sheet lists it: its id and its shown name.
struct Screen {
  std::string id;
  std::string name;
};

// This Mac's connected screens of `screens`, in their order: those whose
// Mac has the empty address in `addresses`.
std::vector<tw::Screen> localScreens(const std::vector<tw::Screen>& screens,
                                     const std::map<std::string, std::string>& addresses);

// Every tool name, in code-point order.
nlohmann::json tools();

// "begin": the new lease and the tools.
nlohmann::json begin(std::string_view managementID);
// "pulse", "end", "revoke" and "approve".
nlohmann::json ok();
// "lookup": the connection, the tools, the prepared scope's profile name,
// the local screens and the registered work display (null without one).
nlohmann::json lookup(std::string_view connectionID, std::string_view profileName, const std::vector<Screen>& screens,
                      const std::optional<ControlWorkPublicationIdentity>& workDisplay);

}  // namespace tw::LocalMCPManagementReplies
