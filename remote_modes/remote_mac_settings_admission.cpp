// Which settings actions this Mac may answer alone, for whom, and when a
// write may start.

#include <algorithm>

#include "controller/model/quorvane_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "desk/desk_storage.hpp"
#include "remote/checks/control_shared_grant_check.hpp"
#include "remote_modes/remote_mac_settings.hpp"

namespace tw {
namespace {

bool isNamesAction(std::string_view action) { return action == "displayNames" || action == "setDisplayName"; }

bool mapsToThisMac(const std::map<std::string, std::string>& addresses, const std::string& device) {
  const auto found = addresses.find(device);
  return found != addresses.end() && found->second.empty();
}

// The stored profile as membership reads it: no target when observing it
// fails; with a target, none when the profile cannot be read or is missing.
struct StoredProfile {
  bool observed = false;
  std::optional<Profile> profile;
};

StoredProfile storedProfile(const QuorvaneModel& owner) {
  const DeskStorage store(owner.storage);
  const auto target = store.observeProfileTarget(owner.profileName.get());
  if (!target) return {};
  auto profile = store.observedProfile(*target);
  if (!profile || !*profile) return {true, std::nullopt};
  return {true, std::move(**profile)};
}

}  // namespace

const RemoteMacSettings::Actions& RemoteMacSettings::actions() {
  static const Actions all = {"displayNames", "setDisplayName", "layout",           "setLayout",
                              "textSize",     "setTextSize",    "setIndividualSize"};
  return all;
}

const RemoteMacSettings::Actions& RemoteMacSettings::writes() {
  static const Actions all = {"setDisplayName", "setLayout", "setTextSize", "setIndividualSize"};
  return all;
}

RemoteSharedMembership RemoteMacSettings::membership(QuorvaneModel& owner) {
  RemoteSharedMembership facts;
  const auto& addresses = owner.addresses;
  for (const auto& [device, address] : addresses) {
    if (address.empty()) facts.localOwners.insert(device);
  }
  for (const Screen& screen : owner.screens.get()) {
    if (screen.isConnected()) facts.activeOwners.insert(screen.device);
  }
  for (const auto& [key, screen] : owner.knownScreens) facts.rememberedOwners.insert(screen.device);

  const StoredProfile stored = storedProfile(owner);
  if (stored.profile) {
    const Profile& profile = *stored.profile;
    std::set<std::string> owners;
    if (profile.screenRecords) {
      for (const auto& [key, screen] : *profile.screenRecords) owners.insert(screen.device);
    }
    if (profile.nativeProjection) {
      for (const auto& [key, screen] : profile.nativeProjection->screens) owners.insert(screen.device);
    }
    if (profile.attachmentReference) {
      for (const Screen& screen : profile.attachmentReference->screens) owners.insert(screen.device);
    }
    facts.storedOwners = std::move(owners);
    facts.hasStoredPositions = !profile.positions.empty();
  }
  facts.configuredPeers = !owner.peers->empty() || (stored.profile && !stored.profile->peers.empty());

  facts.foreignRoutes = std::any_of(addresses.begin(), addresses.end(),
                                    [](const auto& entry) { return !entry.second.empty(); });
  for (const auto& [device, snapshot] : owner.snapshots) {
    for (const Screen& screen : snapshot.globalScreens) {
      if (!mapsToThisMac(addresses, screen.device)) facts.foreignRoutes = true;
    }
    if (!snapshot.links.empty()) facts.hasLinks = true;
  }
  facts.coordinatorIsLocal = !owner.coordinatorAddress.has_value();
  facts.hasPending = owner.pendingDeskEdit.has_value();
  facts.hasDeferred = !owner.deferredDisplayEdits.empty();

  if (!stored.observed) {
    facts.unclassifiedStoredState = true;
  } else if (stored.profile) {
    const auto& records = stored.profile->screenRecords;
    facts.unclassifiedStoredState =
        std::any_of(stored.profile->positions.begin(), stored.profile->positions.end(),
                    [&](const auto& position) { return !records || !records->contains(position.first); });
  }
  return facts;
}

bool RemoteMacSettings::local(QuorvaneModel& owner) { return membership(owner).soleMember(); }

bool RemoteMacSettings::namesLocal(QuorvaneModel& owner) { return membership(owner).namesOnly(); }

RemoteSharedControlAdapter RemoteMacSettings::adapter(QuorvaneModel& owner) {
  return RemoteSharedControlAdapter{[model = QPointer<QuorvaneModel>(&owner)] {
    // A model gone has no Mac to stand for: the empty membership admits nothing.
    return model ? membership(*model) : RemoteSharedMembership{};
  }};
}

bool RemoteMacSettings::available(QuorvaneModel& owner, const std::optional<std::string>& transaction,
                                  const std::optional<std::string>& action) {
  const bool joins = transaction && owner.remoteTransactionID == transaction;
  const auto facts = membership(owner);
  if (!(action && isNamesAction(*action) ? facts.namesOnly() : facts.soleMember())) return false;
  if (owner.busy && !joins) return false;
  if (owner.processingDeskRequest && !joins) return false;
  if (owner.isRestoringLayout || owner.dirty || !owner.dragStart.empty()) return false;
  const DisplaySettingsModel& settings = owner.displaySettings();
  if (settings.isBusy() || settings.previewActive() || settings.hasPendingOperation() || settings.isRecovering() ||
      settings.hasUserDraft()) {
    return false;
  }
  return !owner.pendingDeskEdit.has_value();
}

Expected<void, RemoteError> RemoteMacSettings::requireShared(QuorvaneModel& owner,
                                                             const RemoteExecutionContext& context,
                                                             std::string_view action,
                                                             const std::set<std::string>& fields) {
  if (!context.sharedGrant) return Unexpected{RemoteError(RemoteFailure::forbidden)};
  std::set<std::string> screenIDs;
  // The shortcut switches belong to the Mac, not to its displays.
  if (action.find("hortcut") == std::string_view::npos) {
    for (const Screen& screen : localDisplays(owner, owner.screens.get())) screenIDs.insert(screen.id());
  }
  return ControlSharedGrantCheck::require(*context.sharedGrant, context, action, owner.storage,
                                          owner.profileName.get(), screenIDs, fields, *context.clock);
}

std::vector<Screen> RemoteMacSettings::localDisplays(const QuorvaneModel& owner, const std::vector<Screen>& list) {
  std::vector<Screen> local;
  for (const Screen& screen : list) {
    if (screen.isConnected() && mapsToThisMac(owner.addresses, screen.device)) local.push_back(screen);
  }
  return local;
}

}  // namespace tw
