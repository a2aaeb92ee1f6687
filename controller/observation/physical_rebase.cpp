// The physical rebase of the committed profile's native projection, the
// screens shown while it is pending, a connection return that may be shown
// although the merged layout is unreliable, and the automatic-restore state.

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "controller/files/unchanged_profile_replacement.hpp"
#include "controller/model/quorvane_model.hpp"
#include "desk/desk_signals.hpp"
#include "desk/desk_storage.hpp"
#include "desk/layout_memory.hpp"
#include "desk/physical_configuration_memory.hpp"
#include "geometry/external_layout.hpp"
#include "geometry/layout_memory_matches.hpp"
#include "observation/connection_return_observation.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

constexpr const char* kRebaseWaitingNotice = "화면 연결이 안정되기를 기다리고 있습니다.";
constexpr const char* kUnreliableNotice = "Mac 연결을 다시 확인하고 있습니다.";
constexpr const char* kCheckingNotice = "현재 배치를 확인하고 있습니다.";
constexpr double kRestoreMatchTolerance = 2.0;

bool projectionIsRoutingPending(const std::optional<Profile>& profile) {
  return profile && profile->nativeProjection && profile->nativeProjection->state == NativeProjection::routingPending;
}

}  // namespace

void QuorvaneModel::updatePhysicalRebaseState(const std::vector<Screen>& native, const std::optional<Profile>& profile) {
  const std::optional<NativeProjection> committed = profile ? profile->nativeProjection : std::nullopt;
  if (committed != physicalRebaseReference) {
    physicalRebaseReference = committed;
    physicalRebasePending = false;
    physicalRebaseSignature.reset();
    physicalRebaseSince.reset();
    physicalRebaseProfileData.reset();
  }
  if (projectionIsRoutingPending(profile) && PhysicalConfiguration::needsRebase(native, profile)) {
    physicalRebasePending = true;
  }
}

std::vector<Screen> QuorvaneModel::physicalObservation(const std::vector<Screen>& list,
                                                       const std::optional<Profile>& profile) {
  auto result = PhysicalConfiguration::canvasObserved(list, profile);
  if (!physicalRebasePending || !profile || !profile->nativeProjection) return result;
  const auto positions = LayoutMemory::positions(*profile);
  for (auto& screen : result) {
    const auto key = LayoutMemory::key(screen, *profile);
    if (!key) continue;
    const auto found = positions.find(*key);
    if (found == positions.end()) continue;
    screen.frame.x = found->second.x;
    screen.frame.y = found->second.y;
  }
  return result;
}

std::optional<std::vector<Screen>> QuorvaneModel::qualifiedConnectionReturn(const MacObservation& observation) {
  if (coordinatorAddress || !observationComplete) return std::nullopt;
  const auto episode = observationMonitor.episode();
  if (!episode) return std::nullopt;
  const auto profile = committedProfile();
  if (!profile || profile->nativeProjection) return std::nullopt;
  auto returned = WorldLayout::connectionReturnObservation(observation.local, observation.all,
                                                           reliableConnectionSnapshots);
  if (!returned) return std::nullopt;
  for (auto& screen : *returned) screen = identified(metadata.enriching(screen));

  const std::set<std::string> original(episode->original.begin(), episode->original.end());
  const auto observed = ExternalLayout::topology(observedScreens);
  if (observed.size() >= original.size() ||
      !std::includes(original.begin(), original.end(), observed.begin(), observed.end())) {
    return std::nullopt;
  }
  if (ExternalLayout::topology(*returned) != original) return std::nullopt;
  return returned;
}

void QuorvaneModel::updateRestoreState(const std::vector<Screen>& list, const std::optional<Profile>& profile) {
  if (!observedReliable) {
    autoRestorePending = profile.has_value();
    pendingNotice = std::string(kUnreliableNotice);
    return;
  }
  if (physicalRebasePending) {
    autoRestorePending = true;
    pendingNotice = std::string(kRebaseWaitingNotice);
    return;
  }
  if (!profile) {
    autoRestorePending = false;
    pendingNotice = std::nullopt;
    return;
  }
  const auto target = PhysicalConfiguration::restorationTarget(list, *profile, {}, {});
  if (!target) {
    autoRestorePending = true;
    pendingNotice = target.error().message();
    return;
  }
  // Only real changes are written here, so that a steady desk does not
  // notify the views on every tick.
  const bool settled = observedConnected && LayoutMemory::matches(list, *target, kRestoreMatchTolerance);
  const std::optional<std::string> notice =
      settled ? std::nullopt : std::optional<std::string>(kCheckingNotice);
  if (autoRestorePending.get() != !settled) autoRestorePending = !settled;
  if (pendingNotice.get() != notice) pendingNotice = notice;
}

Expected<void, ModelError> QuorvaneModel::rebasePhysicalConfiguration(const std::vector<Screen>& list, Date now) {
  const auto dropWindow = [this] {
    physicalRebaseSignature.reset();
    physicalRebaseSince.reset();
    physicalRebaseProfileData.reset();
  };
  if (coordinatorAddress || dirty.get() || !routingPending.get() || !observedConnected || !physicalRebasePending) {
    dropWindow();
    return {};
  }

  const auto file = profileFile(profileName);
  auto bytes = platform::readFileContents(file.string());
  if (!bytes) return Unexpected{ModelError(QuorvaneError(bytes.error()))};
  auto profile = json::decode<Profile>(*bytes, DateForm::referenceSeconds);
  if (!profile) return Unexpected{ModelError(QuorvaneError(profile.error()))};
  if (!projectionIsRoutingPending(*profile)) {
    dropWindow();
    return {};
  }

  const auto fingerprint = ExternalLayout::fingerprint(list);
  if (physicalRebaseSignature != fingerprint || physicalRebaseProfileData != *bytes || !physicalRebaseSince) {
    physicalRebaseSignature = fingerprint;
    physicalRebaseProfileData = *bytes;
    physicalRebaseSince = now;
    return {};
  }
  if (now.secondsSinceReference < physicalRebaseSince->secondsSinceReference + physicalRebaseStability) return {};

  std::vector<Screen> remembered;
  remembered.reserve(knownScreens.size());
  for (const auto& [physicalID, screen] : knownScreens) remembered.push_back(screen);
  const auto physical = LayoutMemory::canvas(physicalObservation(list, *profile), remembered, *profile, identities);
  const auto projection = PhysicalConfiguration::capture(list, physical, profile->nativeProjection);
  Profile updated = *profile;
  updated.nativeProjection = projection;
  updated.updatedAt = now;

  const DeskStorage store(storage, DeskStorage::defaultNotifier(), *environment_.clock);
  const auto written = replaceUnchangedProfile(store, file, *bytes, updated);
  if (!written) return Unexpected{ModelError(QuorvaneError(written.error().message))};
  if (!*written) {
    dropWindow();
    return {};
  }

  physicalRebaseReference = projection;
  physicalRebasePending = false;
  dropWindow();
  observedScreens = list;
  latestObservedScreens = list;
  const auto topology = ExternalLayout::topology(list);
  observationMonitor.reset(LayoutObservationMonitor::Keys(topology.begin(), topology.end()), fingerprint);
  DeskSignals::postCommit(storage);
  return {};
}

}  // namespace tw
