#include "remote/tools/local_mcp_tool_table.hpp"

#include <algorithm>

#include "remote/host/remote_command.hpp"

namespace tw::LocalMCPTools {

const std::map<std::string_view, std::string_view>& actions() {
  static const std::map<std::string_view, std::string_view> table{
      {"twk_status", "status"},
      {"twk_capabilities", "capabilities"},
      {"twk_displays", "displays"},
      {"twk_display_modes", "displayModes"},
      {"twk_display_configure", "setDisplay"},
      {"twk_display_role", "setDisplay"},
      {"twk_power", "power"},
      {"twk_power_configure", "setPower"},
      {"twk_display_names", "displayNames"},
      {"twk_display_name_configure", "setDisplayName"},
      {"twk_layout", "layout"},
      {"twk_layout_configure", "setLayout"},
      {"twk_text_size", "textSize"},
      {"twk_text_size_configure", "setTextSize"},
      {"twk_individual_size", "setIndividualSize"},
      {"twk_shortcuts", "shortcuts"},
      {"twk_shortcuts_configure", "setShortcuts"},
      {"twk_monitors", "monitorControls"},
      {"twk_monitor_configure", "setMonitorControl"},
      {"twk_rotation", "rotation"},
      {"twk_rotation_configure", "setRotation"},
      {"twk_pointer_move", "movePointer"},
      {"twk_click", "click"},
      {"twk_scroll", "scroll"},
      {"twk_key", "key"},
      {"twk_text", "text"},
      {"twk_capture", "capture"},
      {"twk_capture_chunk", "captureChunk"},
      {"twk_capture_release", "releaseCapture"},
      {"twk_lock", "lock"},
      {"twk_notifications_dismiss", "dismissNotifications"},
      {"twk_agent_mode", "setAgentMode"},
  };
  return table;
}

const std::map<std::string_view, std::set<std::string_view>>& dependencies() {
  static const std::map<std::string_view, std::set<std::string_view>> table{
      {"twk_display_configure", {"twk_displays", "twk_display_modes"}},
      {"twk_display_role", {"twk_displays", "twk_display_modes"}},
      {"twk_power_configure", {"twk_power"}},
      {"twk_display_name_configure", {"twk_display_names"}},
      {"twk_layout_configure", {"twk_layout"}},
      {"twk_text_size_configure", {"twk_text_size"}},
      {"twk_individual_size", {"twk_text_size"}},
      {"twk_shortcuts_configure", {"twk_shortcuts"}},
      {"twk_monitor_configure", {"twk_monitors"}},
      {"twk_rotation_configure", {"twk_rotation"}},
      {"twk_capture", {"twk_capture_chunk", "twk_capture_release"}},
  };
  return table;
}

const std::set<std::string_view>& knownTools() {
  static const std::set<std::string_view> table = [] {
    std::set<std::string_view> tools{"twk_unlock_request"};
    for (const auto& [tool, action] : actions()) tools.insert(tool);
    return tools;
  }();
  return table;
}

const std::set<std::string_view>& names() { return knownTools(); }

bool isMutation(std::string_view tool) {
  if (const auto action = actions().find(tool); action != actions().end()) {
    if (const auto entry = RemoteCommand::schema().find(action->second); entry != RemoteCommand::schema().end()) {
      return entry->second.mutation;
    }
  }
  return tool == "twk_unlock_request";
}

std::set<std::string> requiredTools(std::string_view tool) {
  std::set<std::string> required{std::string(tool)};
  // One level only: no required tool has dependencies of its own.
  if (const auto further = dependencies().find(tool); further != dependencies().end()) {
    for (const auto name : further->second) required.emplace(name);
  }
  return required;
}

bool isCovered(std::string_view tool, const std::set<std::string>& approved) {
  const auto required = requiredTools(tool);
  return std::includes(approved.begin(), approved.end(), required.begin(), required.end());
}

}  // namespace tw::LocalMCPTools
