#pragma once

#include <map>
#include <set>

#include "app/permissions/app_permission.hpp"
#include "app/permissions/app_permission_context.hpp"
#include "app/permissions/app_permission_facts.hpp"
#include "app/permissions/app_permission_setup_state.hpp"

namespace tw {

// The state of every permission and which of them are required now.
struct AppPermissionSetup {
  std::map<AppPermission, AppPermissionSetupState> states;
  std::set<AppPermission> required;

  friend bool operator==(const AppPermissionSetup&, const AppPermissionSetup&) = default;

  // A required permission needs the user's attention.
  bool needsSetup() const;
  // Every required permission has a state, and it is complete.
  bool complete() const;

  // Turns the facts into states. Accessibility and Input Monitoring come from
  // the background agent's report and are always required; Local Network and
  // Remote Login are required only on a desk of several Macs, where a
  // connection verified both by the agent and in the context stands for Local
  // Network (it has no probe of its own); the login item is required only
  // while it waits for the user's approval. Pure.
  static AppPermissionSetup evaluate(const AppPermissionFacts& facts, const AppPermissionContext& context);
};

}  // namespace tw
