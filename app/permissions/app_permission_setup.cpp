#include "app/permissions/app_permission_setup.hpp"

#include <algorithm>

namespace tw {
namespace {

AppPermissionSetupState permissionGrantState(const std::optional<AppPermissionNativeStatus>& background, bool AppPermissionNativeStatus::*grant) {
  if (!background) return AppPermissionSetupState::unknown;
  return (*background).*grant ? AppPermissionSetupState::allowed : AppPermissionSetupState::needsSetup;
}

AppPermissionSetupState remoteLoginSetupState(std::optional<bool> remoteLogin, AppPermissionSetupState whenOff) {
  if (!remoteLogin) return AppPermissionSetupState::unknown;
  return *remoteLogin ? AppPermissionSetupState::enabled : whenOff;
}

}  // namespace

bool AppPermissionSetup::needsSetup() const {
  return std::any_of(required.begin(), required.end(), [&](AppPermission permission) {
    const auto state = states.find(permission);
    return state != states.end() && AppPermissionSetupStateInfo::needsAttention(state->second);
  });
}

bool AppPermissionSetup::complete() const {
  return std::all_of(required.begin(), required.end(), [&](AppPermission permission) {
    const auto state = states.find(permission);
    return state != states.end() && AppPermissionSetupStateInfo::isComplete(state->second);
  });
}

AppPermissionSetup AppPermissionSetup::evaluate(const AppPermissionFacts& facts, const AppPermissionContext& context) {
  AppPermissionSetup setup;
  auto& states = setup.states;
  states[AppPermission::accessibility] = permissionGrantState(facts.background, &AppPermissionNativeStatus::accessibility);
  states[AppPermission::inputMonitoring] = permissionGrantState(facts.background, &AppPermissionNativeStatus::inputMonitoring);
  states[AppPermission::localNetwork] = AppPermissionSetupState::notNeeded;
  states[AppPermission::remoteLogin] = remoteLoginSetupState(facts.remoteLogin, AppPermissionSetupState::off);
  states[AppPermission::loginItems] = AppPermissionSetupState::unknown;
  setup.required = {AppPermission::accessibility, AppPermission::inputMonitoring};

  if (context.usesOtherMacs) {
    setup.required.insert({AppPermission::localNetwork, AppPermission::remoteLogin});
    const bool verified = facts.background && facts.background->connectionVerified && context.connectionVerified;
    states[AppPermission::localNetwork] = verified ? AppPermissionSetupState::connected : AppPermissionSetupState::unknown;
    states[AppPermission::remoteLogin] = remoteLoginSetupState(facts.remoteLogin, AppPermissionSetupState::needsSetup);
  }

  if (facts.settings && facts.settings->login) {
    switch (*facts.settings->login) {
      case AppPermissionLoginStatus::enabled:
        states[AppPermission::loginItems] = AppPermissionSetupState::enabled;
        break;
      case AppPermissionLoginStatus::off:
        states[AppPermission::loginItems] = AppPermissionSetupState::off;
        break;
      case AppPermissionLoginStatus::approval:
        states[AppPermission::loginItems] = AppPermissionSetupState::needsApproval;
        setup.required.insert(AppPermission::loginItems);
        break;
      case AppPermissionLoginStatus::unavailable:
        break;
    }
  }
  return setup;
}

}  // namespace tw
