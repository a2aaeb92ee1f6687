#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "desk/desk_storage.hpp"
#include "desk/layout_memory.hpp"
#include "desk/profile_file_name.hpp"
#include "geometry/attachment_reference.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

// The catalogs hold display and Mac names: private from their first byte.
constexpr mode_t kCatalogMode = 0600;

Date currentDate(const platform::Clock& clock) {
  return Date::fromUnixSeconds(std::chrono::duration<double>(clock.wallNow()).count());
}

// The selected profile's name, display names and peers, without positions.
Profile preferencesRecord(const std::string& name, const std::map<std::string, std::string>& names,
                          const std::vector<Peer>& peers, Date now) {
  Profile preferences;
  preferences.name = name;
  preferences.aliases = names;
  preferences.peers = peers;
  preferences.updatedAt = now;
  return preferences;
}

}  // namespace

std::filesystem::path QuorvaneModel::profileFile(const std::string& name) const {
  // The desk store names its files by the same function, so both sides
  // address one file; outside names reach a path only through it.
  return storage / "profiles" / (profileFileName(name) + ".json");
}

std::optional<Profile> QuorvaneModel::committedProfile() {
  auto bytes = platform::readFileContents(profileFile(profileName).string());
  if (!bytes) return std::nullopt;
  auto profile = json::decode<Profile>(*bytes, DateForm::referenceSeconds);
  if (!profile) return std::nullopt;
  if (profile->identityBindings) {
    for (const auto& [display, physicalID] : *profile->identityBindings) {
      identities.physicalIDsByDisplay[display].insert(physicalID);
    }
  }
  return LayoutMemory::reconciled(*profile, identities);
}

Screen QuorvaneModel::identified(const Screen& screen) const {
  Screen known = identities.identifying(screen);
  const auto found = knownScreens.find(known.physicalID);
  if (found == knownScreens.end()) return known;
  if (DisplayMetadataCatalog::isDisplayPlaceholder(known.name)) known.name = found->second.name;
  if (DisplayMetadataCatalog::isMacPlaceholder(known.macName) && known.device == found->second.device) {
    known.macName = found->second.macName;
  }
  return known;
}

void QuorvaneModel::rememberScreens(const std::vector<Screen>& remembered) {
  std::vector<Screen> work;
  work.reserve(knownScreens.size() + remembered.size());
  for (const auto& [physicalID, screen] : knownScreens) work.push_back(screen);
  work.insert(work.end(), remembered.begin(), remembered.end());
  identities.remember(work);

  knownScreens.clear();
  for (const auto& screen : work) {
    Screen known = identified(metadata.enriching(screen));
    const auto held = knownScreens.find(known.physicalID);
    // An unverified display never displaces a verified one under one identity.
    if (!screen.verifiedIdentity && held != knownScreens.end() && held->second.verifiedIdentity &&
        held->second.id() != known.id()) {
      continue;
    }
    // A display now under another identity leaves its old key.
    std::erase_if(knownScreens, [&](const auto& entry) {
      return entry.first != known.physicalID && entry.second.id() == known.id();
    });
    const auto key = known.physicalID;
    knownScreens.insert_or_assign(key, std::move(known));
  }
  observationMonitor.reconcileIdentities(identities);
}

void QuorvaneModel::archiveScreens() {
  if (isSettingsClient) return;
  std::error_code ignored;
  std::filesystem::create_directories(storage, ignored);
  // Each file is attempted on its own; a failure waits for the next archive.
  try {
    (void)platform::writeFileAtomically((storage / "display-identities.json").string(), json::encode(identities),
                                        kCatalogMode);
  } catch (const json::EncodeError&) {
  }
  // The map is ordered by physical ID, so its values are the sorted list.
  std::vector<Screen> sorted;
  sorted.reserve(knownScreens.size());
  for (const auto& [physicalID, screen] : knownScreens) sorted.push_back(screen);
  try {
    (void)platform::writeFileAtomically((storage / "known-screens.json").string(), json::encode(sorted), kCatalogMode);
  } catch (const json::EncodeError&) {
  }
}

Expected<void, ModelError> QuorvaneModel::rememberProfile(
    const std::optional<std::vector<Screen>>& arrangement, const std::optional<NativeProjection>& nativeProjection,
    const std::optional<LayoutAttachmentReference>& attachmentReference, const ControlContext& context) {
  const auto& target = arrangement ? *arrangement : screens.get();
  const auto previous = committedProfile();
  auto made =
      LayoutMemory::remembering(target, previous, profileName, aliases, peers, currentDate(*environment_.clock));
  if (!made) return Unexpected{made.error()};
  Profile profile = std::move(*made);
  const auto committed = committedProfile();
  profile.identityBindings = committed ? committed->identityBindings : std::nullopt;
  profile.textSizePreferences = committed ? committed->textSizePreferences : std::nullopt;
  profile.nativeProjection = nativeProjection;
  if (nativeProjection) {
    profile.attachmentReference = std::nullopt;
  } else if (attachmentReference) {
    profile.attachmentReference = attachmentReference;
  } else {
    profile.attachmentReference = AttachmentReference::init(target);
  }
  profile.appliedDeskEditID =
      currentApplyingDeskEditID ? currentApplyingDeskEditID : (committed ? committed->appliedDeskEditID : std::nullopt);
  const bool routing = nativeProjection && nativeProjection->state == NativeProjection::routingPending;
  profile.appliedDeskOutcome = routing ? "saved" : "applied";
  const auto preferences = preferencesRecord(profileName, aliases, peers, currentDate(*environment_.clock));

  const DeskStorage store(storage, DeskStorage::defaultNotifier(), *environment_.clock);
  auto commit = commitWithAuthority(
      context, [&](const std::optional<DeskProfileTarget>& deskTarget, const DeskStorage::Admission& admission) {
        return store.commitProfile(profile, preferences, deskTarget, admission);
      });
  if (!commit) return commit;

  routingPending = routing;
  physicalRebaseReference = nativeProjection;
  physicalRebasePending = false;
  physicalRebaseSignature.reset();
  physicalRebaseSince.reset();
  physicalRebaseProfileData.reset();
  autoRestorePending = false;
  restoreMonitor = RestoreMonitor{};
  return {};
}

void QuorvaneModel::persistPreferences(const std::optional<std::map<std::string, std::string>>& names,
                                       const ControlContext& context) {
  if (isSettingsClient) return;
  const auto preferences =
      preferencesRecord(profileName, names ? *names : aliases.get(), peers, currentDate(*environment_.clock));
  const DeskStorage store(storage, DeskStorage::defaultNotifier(), *environment_.clock);
  auto saved = commitWithAuthority(
      context, [&](const std::optional<DeskProfileTarget>& deskTarget, const DeskStorage::Admission& admission) {
        return store.savePreferences(preferences, deskTarget, admission);
      });
  if (!saved) error = saved.error().errorDescription();
}

Expected<void, ModelError> QuorvaneModel::commitWithAuthority(const ControlContext& context, const DeskCommit& commit) {
  if (!RemoteControlTaskScope::localOnly(context)) {
    auto written = commit(std::nullopt, {});
    if (!written) return Unexpected{QuorvaneError(written.error().message)};
    return {};
  }
  if (auto active = RemoteControlTaskScope::requireActive(context); !active) return Unexpected{active.error()};
  if (!RemoteControlTaskScope::matches(context, remoteTransactionID) || !remoteProfileTarget ||
      !remoteCommitAdmission) {
    return Unexpected{RemoteFailure::forbidden};
  }
  // The command's check may refuse with a remote failure: it is kept as it
  // is, not flattened into the store's message.
  std::optional<ModelError> refused;
  const auto check = remoteCommitAdmission;
  auto written = commit(remoteProfileTarget, [&]() -> DeskResult<void> {
    auto admitted = check();
    if (admitted) return {};
    refused = admitted.error();
    return Unexpected{DeskStoreError(DeskStoreError::Kind::admission, admitted.error().errorDescription())};
  });
  if (!written) {
    if (refused && written.error().kind == DeskStoreError::Kind::admission) return Unexpected{*refused};
    return Unexpected{QuorvaneError(written.error().message)};
  }
  if (*written) remoteProfileTarget = **written;
  return {};
}

void QuorvaneModel::loadProfile(const ControlContext& context) {
  if (editingLocked(context)) return;
  const auto profile = committedProfile();
  if (!profile) {
    error = std::string("저장된 배치가 없습니다.");
    return;
  }
  ++revision;
  auto draft = showsRememberedDisplays ? LayoutMemory::restored(screens, *profile)
                                       : LayoutMemory::restoredAvailable(screens, *profile);
  if (!draft) {
    error = draft.error().message;
    return;
  }
  screens = std::move(*draft);
  deferredDisplayEdits.clear();
  updateDirty();
  fit();
}

void QuorvaneModel::setShowsRememberedDisplays(bool shows, const ControlContext& context) {
  if (shows == showsRememberedDisplays.get() || editingLocked(context) || dirty || !dragStart.empty() ||
      displaySettings().blocksLayout()) {
    return;
  }
  clearResolutionPreview();
  ++revision;
  showsRememberedDisplays = shows;

  std::vector<Screen> live;
  std::copy_if(screens->begin(), screens->end(), std::back_inserter(live),
               [](const Screen& screen) { return screen.isConnected(); });
  std::vector<Screen> remembered;
  for (const auto& [physicalID, screen] : knownScreens) remembered.push_back(screen);
  auto shown = displayed(LayoutMemory::canvas(live, remembered, committedProfile(), identities));
  screens = shown;
  baseline = shown;

  const bool selectionShown = selection.get() && std::any_of(shown.begin(), shown.end(), [&](const Screen& screen) {
                                return screen.id() == *selection.get();
                              });
  if (!selectionShown) selection = shown.empty() ? std::nullopt : std::optional(shown.front().id());
  showInspector = false;
  clearMovementGuides();
  updatePlacementGlow({});
  fit();
  updateDirty();
}

}  // namespace tw
