#include "remote/enrolment/flow/remote_external_enrollment_tool_map.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {
namespace {

std::set<std::string_view> namesOf(std::initializer_list<RemoteCapability> capabilities) {
  std::set<std::string_view> names;
  for (const RemoteCapability capability : capabilities) names.insert(rawValue(capability));
  return names;
}

}  // namespace

const std::set<std::string_view>& capabilities() {
  using enum RemoteCapability;
  static const std::set<std::string_view> table =
      namesOf({statusRead, controlRead, displayRead, displayWrite, powerRead, powerWrite, powerLock,
               notificationDismiss, agentMode, inputControl, screenView, settingsRead, settingsWrite});
  return table;
}

const std::map<std::string_view, ToolEntry>& toolMap() {
  using enum RemoteCapability;
  static const std::map<std::string_view, ToolEntry> table{
      {"twk_status", {statusRead, "status"}},
      {"twk_capabilities", {controlRead, "capabilities"}},
      {"twk_displays", {displayRead, "displays"}},
      {"twk_display_modes", {displayRead, "displayModes"}},
      {"twk_display_configure", {displayWrite, "setDisplay"}},
      {"twk_display_role", {displayWrite, "setDisplay"}},
      {"twk_power", {powerRead, "power"}},
      {"twk_power_configure", {powerWrite, "setPower"}},
      {"twk_notifications_dismiss", {notificationDismiss, "dismissNotifications"}},
      {"twk_lock", {powerLock, "lock"}},
      {"twk_agent_mode", {agentMode, "setAgentMode"}},
      {"twk_pointer_move", {inputControl, "movePointer"}},
      {"twk_click", {inputControl, "click"}},
      {"twk_scroll", {inputControl, "scroll"}},
      {"twk_key", {inputControl, "key"}},
      {"twk_text", {inputControl, "text"}},
      {"twk_capture", {screenView, "capture"}},
      {"twk_capture_chunk", {screenView, "captureChunk"}},
      {"twk_capture_release", {screenView, "releaseCapture"}},
      {"twk_display_names", {settingsRead, "displayNames"}},
      {"twk_display_name_configure", {settingsWrite, "setDisplayName"}},
      {"twk_layout", {displayRead, "layout"}},
      {"twk_layout_configure", {displayWrite, "setLayout"}},
      {"twk_text_size", {displayRead, "textSize"}},
      {"twk_text_size_configure", {displayWrite, "setTextSize"}},
      {"twk_individual_size", {displayWrite, "setIndividualSize"}},
      {"twk_shortcuts", {settingsRead, "shortcuts"}},
      {"twk_shortcuts_configure", {settingsWrite, "setShortcuts"}},
      {"twk_monitors", {displayRead, "monitorControls"}},
      {"twk_monitor_configure", {displayWrite, "setMonitorControl"}},
      {"twk_rotation", {displayRead, "rotation"}},
      {"twk_rotation_configure", {displayWrite, "setRotation"}},
  };
  return table;
}

const std::map<std::string_view, std::set<std::string_view>>& prerequisites() {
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
  };
  return table;
}

const std::set<std::string_view>& captureTools() {
  static const std::set<std::string_view> table{"twk_capture", "twk_capture_chunk", "twk_capture_release"};
  return table;
}

const std::set<std::string_view>& captureActions() {
  static const std::set<std::string_view> table{"capture", "captureChunk", "releaseCapture"};
  return table;
}

const std::set<std::string_view>& sharedDeskActions() {
  static const std::set<std::string_view> table{
      "displayNames", "setDisplayName", "layout",    "setLayout",  "textSize",    "setTextSize",
      "setIndividualSize", "shortcuts", "setShortcuts", "setDisplay", "setRotation", "setAgentMode"};
  return table;
}

const std::set<std::string_view>& sensitiveCapabilities() {
  using enum RemoteCapability;
  static const std::set<std::string_view> table = namesOf({inputControl, screenView, settingsRead, settingsWrite});
  return table;
}

}  // namespace tw::RemoteExternalEnrollmentProtocol
