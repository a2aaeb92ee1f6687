// The actions the connection check dispatches on the observation monitor's
// decision: adopt the observed arrangement, restore display settings, repair
// returning external monitors, restore the remembered arrangement. Each is
// the end of the check; a true answer asks the check for its recovery.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "base/json_coding.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/observation/restoring_layout_scope.hpp"
#include "desk/layout_memory.hpp"
#include "desk/physical_configuration_memory.hpp"
#include "geometry/attachment_reference.hpp"
#include "geometry/connection_external_anchors.hpp"
#include "geometry/connection_group_return.hpp"
#include "geometry/external_layout.hpp"
#include "geometry/layout_memory_matches.hpp"
#include "geometry/new_connection_repair.hpp"
#include "observation/layout_connection_record.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

constexpr double kAdoptionTolerance = 2.0;
constexpr const char* kRepairFailedStatus = "저장한 외장 위치로 자동 복원하지 못했습니다.";

void noteRestoreActionChosen(QuorvaneModel& model, const ModelEnvironment& environment, const std::string& action) {
  if (environment.services.restoreActionChosen) environment.services.restoreActionChosen(model, action);
}

// The profile file as stored, with the bytes an apply must find unchanged.
struct StoredRestoreProfile {
  Profile profile;
  std::string bytes;
};

// The stored profile, reconciled with the catalog; nothing when its positions
// are not those of the committed profile; an error when it cannot be read.
Expected<std::optional<StoredRestoreProfile>> readStoredRestoreProfile(QuorvaneModel& model,
                                                                       const Profile& committed) {
  auto bytes = platform::readFileContents(model.profileFile(model.profileName).string());
  if (!bytes) return Unexpected{bytes.error()};
  auto decoded = json::decode<Profile>(*bytes, DateForm::referenceSeconds);
  if (!decoded) return Unexpected{decoded.error()};
  Profile stored = LayoutMemory::reconciled(*decoded, model.identities);
  const auto storedTarget = LayoutConnectionRecord::targetOf(stored);
  if (!storedTarget) return Unexpected{storedTarget.error().message};
  const auto committedTarget = LayoutConnectionRecord::targetOf(committed);
  if (!committedTarget) return Unexpected{committedTarget.error().message};
  if (*storedTarget != *committedTarget) return std::optional<StoredRestoreProfile>();
  return std::optional<StoredRestoreProfile>(StoredRestoreProfile{std::move(stored), std::move(*bytes)});
}

// The draft as it stood before an action's first suspension.
struct DraftBeforeRestore {
  std::vector<Screen> screens;
  std::vector<Screen> baseline;
  std::map<std::string, std::string> aliases;
  bool dirty = false;

  explicit DraftBeforeRestore(const QuorvaneModel& model)
      : screens(model.screens.get()), baseline(model.baseline), aliases(model.aliases.get()), dirty(model.dirty) {}

  // Unsaved edits are carried onto the arrangement the action produced.
  void carryOnto(QuorvaneModel& model) const {
    if (!dirty) return;
    model.rebaseEditor(screens, baseline, model.baseline);
    model.aliases = aliases;
    model.updateDirty();
  }
};

std::set<std::string> episodeOriginal(const LayoutObservationMonitor& monitor) {
  const auto episode = monitor.episode();
  return episode ? std::set<std::string>(episode->original.begin(), episode->original.end())
                 : std::set<std::string>();
}

std::vector<Screen> episodeReference(const LayoutObservationMonitor& monitor) {
  const auto episode = monitor.episode();
  return episode && episode->returnReference ? *episode->returnReference : std::vector<Screen>();
}

// Where the stored arrangement's attachments are read from: its attachment
// reference, when it is a sound one made of monitors of the original
// arrangement. Of two screens with one physical ID the first is kept.
std::optional<std::map<std::string, Frame>> repairAttachmentPositions(const Profile& stored,
                                                                      const std::set<std::string>& original) {
  const auto& reference = stored.attachmentReference;
  if (!reference || !AttachmentReference::matchesTopology(*reference, reference->screens)) return std::nullopt;
  std::map<std::string, Frame> positions;
  for (const auto& screen : reference->screens) {
    if (!original.contains(screen.physicalID + "|" + screen.id())) return std::nullopt;
    positions.try_emplace(screen.physicalID, screen.frame);
  }
  return positions;
}

std::vector<Screen> connectedRestoreScreens(const std::vector<Screen>& list) {
  std::vector<Screen> connected;
  for (const auto& screen : list) {
    if (screen.isConnected()) connected.push_back(screen);
  }
  return connected;
}

}  // namespace

QCoro::Task<bool> QuorvaneModel::adoptObservedArrangement(RestoreActionInput input, ControlContext context) {
  noteRestoreActionChosen(*this, environment_, "adopt");
  const QPointer<QuorvaneModel> self(this);
  if (const auto profile = committedProfile()) {
    const bool handled = co_await preserveResizedAttachments(input.screens, *profile, context);
    if (!self) co_return false;
    if (handled) {
      reconcileResolutionPreview(observedScreens, true);
      co_return false;
    }
  }
  attachmentBaseline = input.screens;
  attachmentBasis = AttachmentReference::init(input.screens);

  if (const auto profile = committedProfile()) {
    const auto target = PhysicalConfiguration::restorationTarget(input.screens, *profile, {}, {});
    const bool remembered = target && LayoutMemory::matches(input.screens, *target, kAdoptionTolerance);
    if (!remembered) {
      // The committed names are the baseline's; the draft keeps its own.
      const auto aliasesBefore = aliases.get();
      aliases = baselineAliases;
      Expected<void, ModelError> committed;
      if (profile->nativeProjection) {
        const auto canvas = PhysicalConfiguration::canvasObserved(input.screens, profile);
        const auto projection = PhysicalConfiguration::capture(input.screens, canvas, profile->nativeProjection);
        committed = rememberProfile(canvas, projection, std::nullopt, context);
      } else {
        committed = rememberProfile(input.screens, std::nullopt, std::nullopt, context);
      }
      aliases = aliasesBefore;
      if (!committed) {
        observationMonitor.retryAdoption();
        reconcileResolutionPreview(observedScreens, true);
        co_return true;
      }
      pendingNotice = std::nullopt;
    }
  }
  reconcileResolutionPreview(observedScreens, true);
  co_return false;
}

QCoro::Task<bool> QuorvaneModel::restoreDisplaySettings(RestoreActionInput input, ControlContext context) {
  (void)context;
  noteRestoreActionChosen(*this, environment_, "restoreSettings");
  if (!persistConnectionRecord()) co_return false;
  if (input.profile->nativeProjection) co_return false;
  const QPointer<QuorvaneModel> self(this);
  const RestoringLayoutScope restoring(*this);
  const bool restored = co_await displaySettings().restoreAfterReconnect();
  if (!self) co_return false;
  if (!restored) observationMonitor.failedTemporarySettings();
  // The next check reads fully and sees what the settings did.
  geometryRefreshPending = true;
  co_return false;
}

QCoro::Task<bool> QuorvaneModel::repairReturningExternals(RestoreActionInput input, ControlContext context) {
  noteRestoreActionChosen(*this, environment_, "repair");
  const Profile& profile = *input.profile;
  if (profile.nativeProjection) co_return false;
  const auto original = episodeOriginal(observationMonitor);
  const auto anchors = ConnectionExternalAnchors::inSavedSpace(input.screens, original, LayoutMemory::positions(profile),
                                                               input.observation.local.deviceID);
  if (!anchors) {
    error = anchors.error().message;
    co_return false;
  }
  const auto observedExternals = observationMonitor.rememberExternalAnchors(*anchors);
  if (!observedExternals) co_return true;
  if (!persistConnectionRecord() || !observationMonitor.episode()) co_return false;

  const auto stored = readStoredRestoreProfile(*this, profile);
  if (!stored) co_return true;
  if (!*stored) co_return false;
  const Profile& storedProfile = (*stored)->profile;
  const auto repaired = ApplyLayout::repairNewConnections(
      connectedRestoreScreens(input.screens), original, LayoutMemory::positions(storedProfile),
      storedProfile.screenRecords.value_or(std::map<std::string, Screen>()),
      repairAttachmentPositions(storedProfile, original), *observedExternals, false,
      episodeReference(observationMonitor));
  if (!repaired) {
    error = repaired.error().message;
    status = std::string(kRepairFailedStatus);
    co_return false;
  }
  if (!*repaired || (*repaired)->empty()) co_return false;

  const QPointer<QuorvaneModel> self(this);
  const RestoringLayoutScope restoring(*this);
  const DraftBeforeRestore before(*this);
  LayoutApplyRequest request;
  request.screens = std::move(**repaired);
  request.expectedObservation = ExternalLayout::fingerprint(input.screens);
  request.expectedProfileData = (*stored)->bytes;
  request.temporaryConnectionRepair = true;
  // What the Macs did shows in the next check's observation.
  (void)co_await apply(std::move(request), std::move(context));
  if (!self) co_return false;
  before.carryOnto(*this);
  co_return false;
}

QCoro::Task<bool> QuorvaneModel::restoreRememberedArrangement(RestoreActionInput input, ControlContext context) {
  noteRestoreActionChosen(*this, environment_, "restore");
  if (!persistConnectionRecord()) co_return false;
  const QPointer<QuorvaneModel> self(this);
  const RestoringLayoutScope restoring(*this);
  const DraftBeforeRestore before(*this);

  const auto outcome = co_await displaySettings().restoreAfterReconnectOutcome();
  if (!self) co_return false;
  if (outcome == DisplaySettingsModel::ReconnectOutcome::failed) {
    autoRestorePending = false;
    co_return false;
  }
  std::vector<Screen> list = input.screens;
  MacObservation observation = input.observation;
  if (outcome == DisplaySettingsModel::ReconnectOutcome::applied) {
    // New display modes moved the geometry: restore against a fresh read.
    auto read = co_await readState(true, context);
    if (!self) co_return false;
    if (!read) co_return true;
    observation = std::move(*read);
    const auto seconds = std::chrono::duration<double>(environment_.clock->wallNow()).count();
    list = accept(observation, !dirty, Date::fromUnixSeconds(seconds));
  }

  const auto stored = readStoredRestoreProfile(*this, *input.profile);
  if (!stored) co_return true;
  if (!*stored) co_return false;
  const Profile& storedProfile = (*stored)->profile;
  const auto original = episodeOriginal(observationMonitor);
  const auto reference = episodeReference(observationMonitor);

  std::vector<Screen> layout;
  bool temporary = false;
  if (auto target = PhysicalConfiguration::restorationTarget(list, storedProfile, original, reference)) {
    temporary = ConnectionGroupReturn::proposal(list, *target, original, reference).has_value();
    layout = std::move(*target);
  } else {
    if (storedProfile.nativeProjection || !observationMonitor.episode()) co_return true;
    // The remembered target cannot be placed: put the returning externals
    // back by their anchors instead, as a temporary repair.
    const auto anchors = ConnectionExternalAnchors::inSavedSpace(
        list, original, LayoutMemory::positions(storedProfile), observation.local.deviceID);
    if (!anchors) co_return true;
    const auto observedExternals = observationMonitor.rememberExternalAnchors(*anchors);
    if (!observedExternals) co_return true;
    if (!persistConnectionRecord()) co_return false;
    auto repaired = ApplyLayout::repairNewConnections(
        list, original, LayoutMemory::positions(storedProfile),
        storedProfile.screenRecords.value_or(std::map<std::string, Screen>()), std::nullopt, *observedExternals, true,
        reference);
    if (!repaired || !*repaired || (*repaired)->empty()) co_return true;
    layout = std::move(**repaired);
    temporary = true;
  }

  LayoutApplyRequest request;
  request.screens = std::move(layout);
  request.expectedObservation = ExternalLayout::fingerprint(list);
  request.expectedProfileData = (*stored)->bytes;
  request.temporaryConnectionRepair = temporary;
  request.preserveMatchingDiagnostic = true;
  request.allowUnresolvedConnectionReturn = input.returned.has_value();
  const bool applied = co_await apply(std::move(request), std::move(context));
  if (!self) co_return false;
  autoRestorePending = false;
  before.carryOnto(*this);
  if (applied) {
    pendingNotice = std::nullopt;
    if (!temporary) noteAppliedLayout(false);
  }
  co_return false;
}

}  // namespace tw
