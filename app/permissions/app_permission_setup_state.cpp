#include "app/permissions/app_permission_setup_state.hpp"

#include "app/permissions/permission_text.hpp"

namespace tw {
namespace {

struct SetupStateRow {
  AppPermissionSetupState state;
  std::string_view raw;
  std::string_view titleKey;
};

constexpr std::array<SetupStateRow, 9> kSetupStateRows = {{
    {AppPermissionSetupState::allowed, "allowed", "Allowed"},
    {AppPermissionSetupState::enabled, "enabled", "On"},
    {AppPermissionSetupState::connected, "connected", "Connection verified"},
    {AppPermissionSetupState::needsSetup, "needsSetup", "Setup required"},
    {AppPermissionSetupState::needsApproval, "needsApproval", "Approval required"},
    {AppPermissionSetupState::off, "off", "Off \u00B7 Optional"},
    {AppPermissionSetupState::notNeeded, "notNeeded", "Not required"},
    {AppPermissionSetupState::unknown, "unknown", "Not verified"},
    {AppPermissionSetupState::checking, "checking", "Checking\u2026"},
}};

const SetupStateRow& setupStateRowOf(AppPermissionSetupState state) {
  return kSetupStateRows[static_cast<size_t>(state)];
}

}  // namespace

std::string_view rawValue(AppPermissionSetupState state) { return setupStateRowOf(state).raw; }

std::optional<AppPermissionSetupState> AppPermissionSetupStateInfo::fromRawValue(std::string_view raw) {
  for (const auto& row : kSetupStateRows) {
    if (row.raw == raw) return row.state;
  }
  return std::nullopt;
}

std::string_view AppPermissionSetupStateInfo::titleKey(AppPermissionSetupState state) {
  return setupStateRowOf(state).titleKey;
}

std::string AppPermissionSetupStateInfo::title(AppPermissionSetupState state, const TextTables& tables) {
  return PermissionText::string(std::string(titleKey(state)), tables);
}

bool AppPermissionSetupStateInfo::isComplete(AppPermissionSetupState state) {
  return state == AppPermissionSetupState::allowed || state == AppPermissionSetupState::enabled ||
         state == AppPermissionSetupState::connected;
}

bool AppPermissionSetupStateInfo::needsAttention(AppPermissionSetupState state) {
  return state == AppPermissionSetupState::needsSetup || state == AppPermissionSetupState::needsApproval;
}

}  // namespace tw
