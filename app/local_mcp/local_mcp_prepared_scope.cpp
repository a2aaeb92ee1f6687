#include "app/local_mcp/local_mcp_prepared_scope.hpp"

#include <algorithm>
#include <utility>

#include "desk/desk_storage.hpp"
#include "remote/checks/control_shared_grant_check.hpp"

namespace tw {

namespace {

// Screen ids compare as plain bytes; equal ids keep their order.
void sortByScreenID(std::vector<ControlPublicationScreen>& screens) {
  std::stable_sort(screens.begin(), screens.end(),
                   [](const auto& a, const auto& b) { return a.screenID < b.screenID; });
}

template <class Field>
bool distinct(const std::vector<ControlPublicationScreen>& screens, Field field) {
  std::set<std::string> seen;
  return std::all_of(screens.begin(), screens.end(),
                     [&](const ControlPublicationScreen& screen) { return seen.insert(screen.*field).second; });
}

std::set<std::string> displayUUIDs(const std::vector<ControlPublicationScreen>& screens) {
  std::set<std::string> uuids;
  for (const auto& screen : screens) uuids.insert(screen.displayUUID);
  return uuids;
}

}  // namespace

LocalMCPPreparedScope::LocalMCPPreparedScope(std::string storage, std::string profileName,
                                             std::optional<DeskProfileTarget> profileTarget,
                                             std::vector<ControlPublicationScreen> screens,
                                             std::optional<ControlWorkPublicationIdentity> workIdentity)
    : storage_(std::move(storage)),
      profileName_(std::move(profileName)),
      profileTarget_(std::move(profileTarget)),
      screens_(std::move(screens)),
      workIdentity_(std::move(workIdentity)) {}

LocalMCPPreparedScope LocalMCPPreparedScope::capture(const std::filesystem::path& storage, std::string profileName,
                                                     std::vector<ControlPublicationScreen> screens,
                                                     std::optional<ControlWorkPublicationIdentity> workIdentity) {
  // A path that cannot be resolved records no storage, which no later
  // resolution can equal.
  std::string resolved = ControlSharedGrantCheck::resolvedStorage(storage).value_or("");
  // The store is opened on the path as given: it checks the folder itself.
  std::optional<DeskProfileTarget> target;
  if (auto observed = DeskStorage(storage).observeProfileTarget(profileName)) target = std::move(*observed);
  sortByScreenID(screens);
  return {std::move(resolved), std::move(profileName), std::move(target), std::move(screens),
          std::move(workIdentity)};
}

std::vector<ControlPublicationScreen> LocalMCPPreparedScope::identities(std::vector<ControlPublicationScreen> screens) {
  for (auto& screen : screens) {
    screen.displayID.reset();
    screen.rotation.reset();
  }
  sortByScreenID(screens);
  return screens;
}

Expected<void, LocalMCPManagementError> LocalMCPPreparedScope::require(
    const std::filesystem::path& storage, std::string_view profileName,
    const std::vector<ControlPublicationScreen>& currentScreens,
    const std::optional<ControlWorkPublicationIdentity>& currentWorkIdentity,
    const std::set<std::string>& selectedScreenIDs, bool requiresProfile, bool requiresWork) const {
  const auto forbidden = [] { return Unexpected{LocalMCPManagementError::code("forbidden")}; };

  const auto resolved = ControlSharedGrantCheck::resolvedStorage(storage);
  if (!resolved || *resolved != storage_) return forbidden();
  const bool selectionKnown = std::all_of(selectedScreenIDs.begin(), selectedScreenIDs.end(), [&](const auto& id) {
    return std::any_of(screens_.begin(), screens_.end(), [&](const auto& screen) { return screen.screenID == id; });
  });
  if (!selectionKnown) return forbidden();
  if (!distinct(screens_, &ControlPublicationScreen::screenID)) return forbidden();
  if (!distinct(currentScreens, &ControlPublicationScreen::screenID)) return forbidden();
  if (!requiresProfile && !requiresWork) return {};

  if (profileName != profileName_) return forbidden();
  if (!profileTarget_) return forbidden();
  if (!distinct(screens_, &ControlPublicationScreen::displayUUID) ||
      !distinct(currentScreens, &ControlPublicationScreen::displayUUID)) {
    return forbidden();
  }
  if (identities(currentScreens) != identities(screens_)) return forbidden();
  if (auto same = DeskStorage(storage).requireObservedProfileTarget(*profileTarget_); !same) {
    return Unexpected{LocalMCPManagementError(same.error())};
  }
  if (!requiresWork) return {};

  if (!workIdentity_ || !currentWorkIdentity || *workIdentity_ != *currentWorkIdentity) return forbidden();
  if (auto valid = workIdentity_->validate(); !valid) return Unexpected{LocalMCPManagementError(valid.error())};
  const auto& physical = workIdentity_->physicalDisplayUUIDs;
  if (std::set<std::string>(physical.begin(), physical.end()) != displayUUIDs(currentScreens)) return forbidden();
  return {};
}

}  // namespace tw
