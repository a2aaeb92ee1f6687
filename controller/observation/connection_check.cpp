// The recurring re-check of every Mac of the desk: who may run, a light or a
// full read, taking the observation in, the restore bookkeeping of the
// observation monitor and the dispatch of its decision.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/settings/display_settings_model.hpp"
#include "controller/model/quorvane_model.hpp"
#include "desk/layout_memory.hpp"
#include "desk/sync_pulse.hpp"
#include "geometry/attachment_reference.hpp"
#include "geometry/display_priority.hpp"
#include "geometry/external_layout.hpp"
#include "observation/display_power_observation.hpp"
#include "observation/world_layout.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"

namespace tw {
namespace {

using CheckRecorder = DebugFlightRecorder;
using CheckDecision = LayoutObservationMonitor::Decision;

// Runs its step when the check leaves its scope, by any way out, a destroyed
// coroutine frame included.
class ConnectionCheckExit {
 public:
  explicit ConnectionCheckExit(std::function<void()> step) : step_(std::move(step)) {}
  ~ConnectionCheckExit() { step_(); }
  ConnectionCheckExit(const ConnectionCheckExit&) = delete;
  ConnectionCheckExit& operator=(const ConnectionCheckExit&) = delete;

 private:
  std::function<void()> step_;
};

int64_t connectionDecisionCode(CheckDecision decision) {
  switch (decision) {
    case CheckDecision::wait:
      return 0;
    case CheckDecision::adopt:
      return 1;
    case CheckDecision::restoreSettings:
      return 2;
    case CheckDecision::repair:
      return 3;
    case CheckDecision::restore:
      return 4;
  }
  return 0;
}

// The screens of an unreliable observation whose membership the monitor
// follows, and whether they are the Macs' own local screens.
std::pair<std::vector<Screen>, bool> membershipScreens(QuorvaneModel& model, const MacObservation& observation) {
  if (auto presented = WorldLayout::presentationObservation(observation.local, observation.all)) {
    return {std::move(*presented), false};
  }
  if (auto returned = model.qualifiedConnectionReturn(observation)) return {std::move(*returned), false};
  std::vector<Screen> local;
  for (const auto& snapshot : observation.all) {
    local.insert(local.end(), snapshot.localScreens.begin(), snapshot.localScreens.end());
  }
  return {std::move(local), true};
}

// A desk screen is a remembered monitor coming back: connected, new to the
// monitor's topology, and saved in the profile as not connected under the
// same identity (verified, or under the same screen key).
bool savedMonitorReturns(const std::vector<Screen>& desk, const LayoutObservationMonitor::Keys& held,
                         const Profile& profile) {
  if (!profile.screenRecords) return false;
  for (const auto& screen : desk) {
    if (!screen.isConnected() || held.contains(screen.physicalID + "|" + screen.id())) continue;
    for (const auto& [key, record] : *profile.screenRecords) {
      if (record.physicalID != screen.physicalID || record.isConnected()) continue;
      if (screen.verifiedIdentity || record.id() == screen.id()) return true;
    }
  }
  return false;
}

}  // namespace

QCoro::Task<> QuorvaneModel::checkConnections(Date now, bool forceFull, bool forExplicitSave, ControlContext context) {
  CheckRecorder& recorder = *environment_.recorder;
  if (forceFull) {
    ++geometryRefreshGeneration;
    geometryRefreshPending = true;
  }
  // Nothing else runs while an edit waits at the coordinator.
  if (pendingDeskEdit) {
    if (forceFull) recorder.record(CheckRecorder::Stage::observation, CheckRecorder::Action::defer, std::nullopt,
                                   CheckRecorder::Reason::pending);
    co_await reconcilePendingDeskEdit(false, std::nullopt, context);
    co_return;
  }
  // Queued desk jobs go first, until 8 were handled since the last full check.
  if (!forExplicitSave && deskQueueNeedsDrain && deskJobsBeforeGeometry <= deskJobsBeforeCheck &&
      !processingDeskRequest) {
    if (forceFull) recorder.record(CheckRecorder::Stage::observation, CheckRecorder::Action::defer, std::nullopt,
                                   CheckRecorder::Reason::editing);
    co_return;
  }
  const bool modelBusy = busy || processingDeskRequest || (applyPreviewScreens.get() && !forExplicitSave) ||
                         displaySettings().isBusy() || displaySettings().previewActive() || !dragStart.empty();
  if (modelBusy) {
    co_await lightConnectionCheck(forceFull, std::move(context));
    co_return;
  }

  const int64_t menuGeneration = connectionMenuGeneration;
  if (busy || (applyPreviewScreens.get() && !forExplicitSave) || !dragStart.empty() || checkingConnections) co_return;
  checkingConnections = true;
  const QPointer<QuorvaneModel> self(this);
  const ConnectionCheckExit ending([self, menuGeneration] {
    if (!self) return;
    self->checkingConnections = false;
    self->deskJobsBeforeGeometry = 0;
    if (self->connectionMenuConfirmation && self->connectionMenuGeneration != menuGeneration) {
      self->connectionMenuPulse().request(false, CheckRecorder::Reason::none);
    }
  });
  const int64_t startRevision = revision;
  const int64_t startGeneration = geometryRefreshGeneration;
  // The error is dropped; a model the user has not touched since the check
  // began says that the Macs are being checked again.
  const auto recover = [this, startRevision] {
    if (revision != startRevision || dirty) return;
    restoreMonitor.signature.reset();
    status = std::string(recheckingStatus);
  };

  co_await cleanupTransactions(context);
  if (!self) co_return;
  const auto synchronized = co_await synchronizeDesk(context);
  if (!self) co_return;
  if (!synchronized) {
    recover();
    co_return;
  }
  if (const auto loaded = loadConnectionRecord(); !loaded) {
    recover();
    co_return;
  }
  // From here every way out persists the record first.
  bool persistOwed = true;
  const ConnectionCheckExit persisting([self, &persistOwed] {
    if (self && persistOwed) (void)self->persistConnectionRecord();
  });
  const auto recoverPersisted = [&] {
    persistOwed = false;
    (void)persistConnectionRecord();
    recover();
  };

  const bool full = forceFull || geometryRefreshPending || !observedReliable || snapshots.empty() ||
                    now.secondsSinceReference >= lastFullObservation.secondsSinceReference + fullObservationInterval;
  auto read = co_await readState(full, context);
  if (!self) co_return;
  if (!read) {
    recoverPersisted();
    co_return;
  }

  const bool settingsBusy = displaySettings().isBusy();
  const bool revisionChanged = revision != startRevision;
  if (busy || processingDeskRequest || settingsBusy || !dragStart.empty() || revisionChanged) {
    recorder.record(CheckRecorder::Stage::observation, CheckRecorder::Action::skip, startGeneration,
                    CheckRecorder::Reason::stale, {},
                    {{"revisionChanged", revisionChanged},
                     {"busy", busy},
                     {"deskRequest", processingDeskRequest},
                     {"settingsBusy", settingsBusy},
                     {"dragging", !dragStart.empty()}});
    co_return;
  }
  const MacObservation observation = std::move(*read);
  // The monitor's times are uptime seconds: one clock for every caller, which
  // a wall clock set back cannot stall.
  const double monitorNow = platform::uptimeSeconds(*environment_.clock);

  if (observationComplete && !WorldLayout::observe(observation.local, observation.all, identities).reliable) {
    auto [members, ownLocalScreens] = membershipScreens(*this, observation);
    for (auto& screen : members) screen = identified(screen);
    const auto fingerprint = ExternalLayout::fingerprint(members);
    if (ownLocalScreens) {
      // A Mac that did not answer keeps its last screens in the membership,
      // though not in the fingerprint.
      std::set<std::string> answered;
      for (const auto& snapshot : observation.all) answered.insert(snapshot.deviceID);
      for (const auto& screen : observedScreens) {
        if (screen.isConnected() && !answered.contains(screen.device)) members.push_back(screen);
      }
    }
    observationMonitor.recordMembershipChange(ExternalLayout::topology(members), fingerprint, monitorNow);
  }

  auto list = accept(observation, true, now);
  std::optional<std::vector<Screen>> returned;
  if (!observedReliable) {
    returned = qualifiedConnectionReturn(observation);
    if (!returned) {
      if (forceFull) recorder.record(CheckRecorder::Stage::restore, CheckRecorder::Action::defer, std::nullopt,
                                     CheckRecorder::Reason::unreliable);
      restoreMonitor.signature.reset();
      co_return;
    }
    list = *returned;
  } else {
    primeConnectionObservation(list);
    if (observationComplete && geometryRefreshGeneration == startGeneration) geometryRefreshPending = false;
    if (const auto rebased = rebasePhysicalConfiguration(list, now); !rebased) {
      recoverPersisted();
      co_return;
    }
    if (attachmentBaseline && rotationChanged(list, *attachmentBaseline)) {
      attachmentBaseline = list;
      attachmentBasis = AttachmentReference::init(list);
    }
  }
  updateRestoreState(list, committedProfile());

  // A follower never restores on its own: its coordinator does.
  if (forExplicitSave || coordinatorAddress || physicalRebasePending || !observationComplete) co_return;

  const auto desk = connectedDeskScreens(list);
  const auto topology = ExternalLayout::topology(desk);
  const auto profile = committedProfile();
  if (observationMonitor.topology && profile && savedMonitorReturns(desk, *observationMonitor.topology, *profile)) {
    observationMonitor.expectSavedReturn(topology);
  }
  const bool helperUnavailable = !observedConnected && DisplayPowerObservation::hasUnavailableHelper(observation.all);
  LayoutObservationMonitor::Keys qualified;
  if (observedReliable) {
    for (const auto& screen : desk) {
      if (screen.verifiedIdentity && screen.helperAvailable && !DisplayPriority::builtIn(screen)) {
        qualified.insert(screen.physicalID);
      }
    }
  }
  const bool complete = observationComplete && (observedReliable || returned.has_value());
  const auto decision = observationMonitor.observe(topology, ExternalLayout::fingerprint(list), complete, monitorNow,
                                                   !helperUnavailable, qualified);
  if (observedReliable && !helperUnavailable && profile && !profile->nativeProjection) {
    observationMonitor.rememberReturnReference(list, LayoutMemory::positions(*profile), monitorNow);
  }
  const bool reconnectPending = observationMonitor.reconnectPending();
  if (autoRestorePending.get() != reconnectPending) autoRestorePending = reconnectPending;

  const auto episode = observationMonitor.episode();
  const bool confirmation = observationMonitor.needsConfirmation();
  const std::vector<int64_t> decisionVector{connectionDecisionCode(decision),
                                            episode ? static_cast<int64_t>(episode->original.size()) : 0,
                                            static_cast<int64_t>(topology.size()),
                                            autoRestorePending ? 1 : 0,
                                            confirmation ? 1 : 0,
                                            helperUnavailable ? 1 : 0};
  if (decisionVector != connectionDiagnosticDecision) {
    recorder.record(CheckRecorder::Stage::restore, CheckRecorder::Action::phase, std::nullopt,
                    decision == CheckDecision::wait ? CheckRecorder::Reason::waiting : CheckRecorder::Reason::accepted,
                    {{"decision", decisionVector[0]}, {"original", decisionVector[1]}, {"current", decisionVector[2]}},
                    {{"pending", autoRestorePending},
                     {"confirmation", confirmation},
                     {"sleepDeferred", helperUnavailable},
                     {"automatic", automaticRestore}});
    connectionDiagnosticDecision = decisionVector;
  }
  if (!autoRestorePending && pendingNotice.get()) pendingNotice = std::nullopt;

  RestoreActionInput input{list, observation, returned, profile, now};
  bool recoveryOwed = false;
  if (decision == CheckDecision::adopt && observedReliable && observedConnected) {
    recoveryOwed = co_await adoptObservedArrangement(std::move(input), context);
  } else if (decision == CheckDecision::restoreSettings && observedReliable && automaticRestore && profile) {
    recoveryOwed = co_await restoreDisplaySettings(std::move(input), context);
  } else if (decision == CheckDecision::repair && observedReliable && automaticRestore && profile) {
    recoveryOwed = co_await repairReturningExternals(std::move(input), context);
  } else if (decision == CheckDecision::restore && automaticRestore && profile) {
    recoveryOwed = co_await restoreRememberedArrangement(std::move(input), context);
  }
  if (self && recoveryOwed) recoverPersisted();
}

QCoro::Task<> QuorvaneModel::lightConnectionCheck(bool forceFull, ControlContext context) {
  if (forceFull) {
    environment_.recorder->record(CheckRecorder::Stage::observation, CheckRecorder::Action::defer,
                                  geometryRefreshGeneration, CheckRecorder::Reason::busy, {},
                                  {{"busy", busy},
                                   {"deskRequest", processingDeskRequest},
                                   {"settingsBusy", displaySettings().isBusy()},
                                   {"settingsPreview", displaySettings().previewActive()},
                                   {"dragging", !dragStart.empty()},
                                   {"checking", checkingConnections}});
  }
  if (checkingConnections) co_return;
  checkingConnections = true;
  const QPointer<QuorvaneModel> self(this);
  const ConnectionCheckExit ending([self] {
    if (self) self->checkingConnections = false;
  });
  (void)co_await synchronizeDesk(context);
  if (!self) co_return;
  const auto read = co_await readState(false, context);
  if (!self || !read) co_return;
  // Only the latest observed screens follow a busy model, and only from a
  // merge that can be trusted.
  auto layout = WorldLayout::observe(read->local, read->all, identities);
  if (layout.reliable) latestObservedScreens = std::move(layout.screens);
}

}  // namespace tw
