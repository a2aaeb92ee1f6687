#include "app/local_mcp/local_mcp_management_replies.hpp"

#include <nlohmann/json.hpp>

#include "remote/tools/local_mcp_tool_table.hpp"

namespace tw::LocalMCPManagementReplies {

std::vector<tw::Screen> localScreens(const std::vector<tw::Screen>& screens,
                                     const std::map<std::string, std::string>& addresses) {
  std::vector<tw::Screen> local;
  for (const auto& screen : screens) {
    const auto address = addresses.find(screen.device);
    if (screen.isConnected() && address != addresses.end() && address->second.empty()) local.push_back(screen);
  }
  return local;
}

nlohmann::json tools() {
  // The table is a set of byte strings: "twk_display_…" comes before
  // "twk_displays".
  nlohmann::json names = nlohmann::json::array();
  for (const auto name : LocalMCPTools::names()) names.push_back(std::string(name));
  return names;
}

nlohmann::json begin(std::string_view managementID) {
  return {{"managementId", std::string(managementID)}, {"tools", tools()}};
}

nlohmann::json ok() { return {{"ok", true}}; }

nlohmann::json lookup(std::string_view connectionID, std::string_view profileName, const std::vector<Screen>& screens,
                      const std::optional<ControlWorkPublicationIdentity>& workDisplay) {
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& screen : screens) listed.push_back({{"id", screen.id}, {"name", screen.name}});
  nlohmann::json work = nullptr;
  if (workDisplay) {
    work = {{"uuid", workDisplay->expectedWorkUUID},
            {"qualificationRevision", workDisplay->qualificationRevision},
            {"width", workDisplay->width},
            {"height", workDisplay->height}};
  }
  return {{"connectionId", std::string(connectionID)},
          {"tools", tools()},
          {"profileName", std::string(profileName)},
          {"screens", std::move(listed)},
          {"workDisplay", std::move(work)}};
}

}  // namespace tw::LocalMCPManagementReplies
