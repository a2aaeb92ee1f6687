#include "app/permissions/app_permission.hpp"

#include "app/permissions/permission_text.hpp"

namespace tw {
namespace {

constexpr std::string_view kPermissionPaneScheme = "x-apple.systempreferences:";

struct PermissionRow {
  AppPermission permission;
  std::string_view raw;
  std::string_view titleKey;
  std::string_view pane;
};

constexpr std::array<PermissionRow, 5> kPermissionRows = {{
    {AppPermission::accessibility, "accessibility", "Device Control & Data Access",
     "com.apple.preference.security?Privacy_Accessibility"},
    {AppPermission::inputMonitoring, "inputMonitoring", "Input Monitoring",
     "com.apple.preference.security?Privacy_ListenEvent"},
    {AppPermission::localNetwork, "localNetwork", "Local network", "com.apple.preference.security?Privacy_LocalNetwork"},
    {AppPermission::loginItems, "loginItems", "Login Items", "com.apple.LoginItems-Settings.extension"},
    {AppPermission::remoteLogin, "remoteLogin", "Remote Login",
     "com.apple.Sharing-Settings.extension?Services_RemoteLogin"},
}};

const PermissionRow& permissionRowOf(AppPermission permission) { return kPermissionRows[static_cast<size_t>(permission)]; }

}  // namespace

std::string_view rawValue(AppPermission permission) { return permissionRowOf(permission).raw; }

std::optional<AppPermission> AppPermissionInfo::fromRawValue(std::string_view raw) {
  for (const auto& row : kPermissionRows) {
    if (row.raw == raw) return row.permission;
  }
  return std::nullopt;
}

std::optional<AppPermission> AppPermissionInfo::requested(std::string_view name) {
  if (name == "displayConnections") return displayConnections;
  if (name == "mediaKeys") return mediaKeys;
  if (name == "physicalWake") return physicalWake;
  return fromRawValue(name);
}

std::string_view AppPermissionInfo::titleKey(AppPermission permission) { return permissionRowOf(permission).titleKey; }

std::string AppPermissionInfo::title(AppPermission permission, const TextTables& tables) {
  return PermissionText::string(std::string(titleKey(permission)), tables);
}

std::string AppPermissionInfo::settingsURL(AppPermission permission) {
  return std::string(kPermissionPaneScheme) + std::string(permissionRowOf(permission).pane);
}

}  // namespace tw
