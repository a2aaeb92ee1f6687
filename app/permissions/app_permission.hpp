#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "bundle/text_tables.hpp"

namespace tw {

// The permissions the system needs on a Mac, in the order of the rows of the
// permissions window. The raw value is the case's name.
enum class AppPermission { accessibility, inputMonitoring, localNetwork, loginItems, remoteLogin };

std::string_view rawValue(AppPermission permission);

struct AppPermissionInfo {
  static constexpr std::array<AppPermission, 5> allCases = {
      AppPermission::accessibility, AppPermission::inputMonitoring, AppPermission::localNetwork,
      AppPermission::loginItems, AppPermission::remoteLogin};

  // The permission each feature needs: the display-connection menu is driven
  // through System Settings and the media keys through an event tap, both
  // under Accessibility; waking displays on physical input listens to input.
  static constexpr AppPermission displayConnections = AppPermission::accessibility;
  static constexpr AppPermission mediaKeys = AppPermission::accessibility;
  static constexpr AppPermission physicalWake = AppPermission::inputMonitoring;

  // Exactly one of the five raw values.
  static std::optional<AppPermission> fromRawValue(std::string_view raw);
  // A feature name ("displayConnections", "mediaKeys", "physicalWake") or a
  // raw value; anything else names no permission.
  static std::optional<AppPermission> requested(std::string_view name);

  // The English title, which is also its key in the "Permissions" table.
  static std::string_view titleKey(AppPermission permission);
  static std::string title(AppPermission permission, const TextTables& tables = TextTables::main());
  // The System Settings pane where the user grants it.
  static std::string settingsURL(AppPermission permission);
};

}  // namespace tw
