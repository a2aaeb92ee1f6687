#include "remote/control/control_environment.hpp"

#include <string>

#include "bundle/app_build_scope.hpp"
#include "bundle/app_update_gate.hpp"
#include "platform/runtime/files/data_directory.hpp"

namespace tw {

std::filesystem::path ControlEnvironment::directory(const AppBundle& bundle) {
  const auto identifier = rootIdentifier(bundle).value_or(std::string(AppBuildScope::productionID));
  return dataDirectory() / "remote-host" / identifier;
}

std::optional<std::string> ControlEnvironment::rootIdentifier(const AppBundle& bundle) {
  return AppUpdateGate::rootID(AppBuildScope::rootURL(bundle));
}

}  // namespace tw
