#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "bundle/text_tables.hpp"

namespace tw {

// The state shown for one permission. The raw value is the case's name.
enum class AppPermissionSetupState {
  allowed,
  enabled,
  connected,
  needsSetup,
  needsApproval,
  off,
  notNeeded,
  unknown,
  checking,
};

std::string_view rawValue(AppPermissionSetupState state);

struct AppPermissionSetupStateInfo {
  static std::optional<AppPermissionSetupState> fromRawValue(std::string_view raw);

  // The English title, which is also its key in the "Permissions" table.
  static std::string_view titleKey(AppPermissionSetupState state);
  static std::string title(AppPermissionSetupState state, const TextTables& tables = TextTables::main());
  // allowed, enabled and connected: nothing more to do.
  static bool isComplete(AppPermissionSetupState state);
  // needsSetup and needsApproval: the user has to act.
  static bool needsAttention(AppPermissionSetupState state);
};

}  // namespace tw
