#include "remote_modes/remote_mac_locations.hpp"

#include <string>

#include "bundle/app_build_scope.hpp"
#include "remote/control/control_environment.hpp"

namespace tw {

std::filesystem::path RemoteMacLocations::directory(const AppBundle& main) { return ControlEnvironment::directory(main); }

std::filesystem::path RemoteMacLocations::ledgerDirectory(const std::filesystem::path& directory,
                                                          std::string_view identityID) {
  return directory / ledgerFolder / identityID;
}

RemoteKeychain RemoteMacLocations::store(const AppBundle& main, platform::Keychain& keychain) {
  // The service and the folder go by the same root identifier; the access
  // group is read only from a root whose identifier was taken, so that a
  // stranger's dictionary never picks the group of the product's item.
  const auto rootID = ControlEnvironment::rootIdentifier(main);
  std::string accessGroup;
  if (rootID) {
    accessGroup = AppBundle::at(AppBuildScope::rootURL(main)).text(std::string(accessGroupKey)).value_or("");
  }
  const std::string service = rootID.value_or(std::string(AppBuildScope::productionID)) + std::string(serviceSuffix);
  return RemoteKeychain(service, std::move(accessGroup), directory(main).string(), keychain);
}

}  // namespace tw
