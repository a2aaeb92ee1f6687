#pragma once

#include <string>

#include "bundle/app_build_scope.hpp"

namespace tw {

// The names under which the application's processes tell one another that
// something they share changed. Pure; safe from any thread.
struct AppNotifications {
  // Read the power policy and the shortcut switches again: the production
  // identifier followed by ".powerPolicyChanged", the same name in every
  // build, so that every copy of the application hears every other.
  static std::string powerPolicyChanged() { return std::string(AppBuildScope::productionID) + ".powerPolicyChanged"; }
};

}  // namespace tw
