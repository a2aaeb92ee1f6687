// Bringing returning displays back to the text size and resolutions saved in
// the committed profile: every Mac re-read, every Mac able to take a shared
// settings change, every saved individual mode still offered, then a
// preview that confirms itself. The saved preferences are applied, never
// written, and the model ends with no draft whatever the outcome.

#include <algorithm>
#include <chrono>

#include "base/scope_exit.hpp"
#include "contracts/shared_displays.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "diagnostics/debug_flight_recorder.hpp"
#include "platform/runtime/crypto/random.hpp"

namespace tw {

namespace {

constexpr const char* kSavedModeUnavailable = "저장된 해상도를 사용할 수 없어 현재 설정을 유지합니다.";

}  // namespace

QCoro::Task<bool> DisplaySettingsModel::restoreAfterReconnect() {
  const auto outcome = co_await restoreAfterReconnectOutcome();
  co_return outcome != ReconnectOutcome::failed;
}

QCoro::Task<DisplaySettingsModel::ReconnectOutcome> DisplaySettingsModel::restoreAfterReconnectOutcome() {
  using Recorder = DebugFlightRecorder;
  DisplaySettingsOwner* owner = binding();
  if (!owner || owner->coordinatorAddress()) co_return ReconnectOutcome::unchanged;
  const auto profile = owner->committedProfile();
  if (!profile || !profile->textSizePreferences) co_return ReconnectOutcome::unchanged;
  const DisplayTextSizePreferences saved = *profile->textSizePreferences;

  if (isBusy_ || previewActive() || submittingShared || hasUserDraft()) {
    owner->recorder().record(Recorder::Stage::settings, Recorder::Action::defer, std::nullopt, Recorder::Reason::busy,
                             {},
                             {{"busy", isBusy_},
                              {"preview", previewActive()},
                              {"submitting", submittingShared},
                              {"draft", hasUserDraft()}});
    co_return ReconnectOutcome::failed;
  }

  owner->recorder().record(Recorder::Stage::settings, Recorder::Action::begin, std::nullopt,
                           Recorder::Reason::connected);
  const auto started = owner->clock().uptime();
  ReconnectOutcome outcome = ReconnectOutcome::failed;
  executingSharedID = platform::crypto::newUuid();
  restoringConnection = true;
  const QPointer<DisplaySettingsModel> self(this);
  // Every way out from here on, a model that went away mid-way excepted.
  const ScopeExit finish([self, &outcome, started] {
    if (!self) return;
    self->executingSharedID.reset();
    self->restoringConnection = false;
    self->setPreferences(self->committed);
    self->setRoleDrafts({});
    DisplaySettingsOwner* current = self->binding();
    if (!current) return;
    const double duration = std::chrono::duration<double, std::milli>(current->clock().uptime() - started).count();
    current->recorder().record(
        Recorder::Stage::settings,
        outcome == ReconnectOutcome::failed ? Recorder::Action::fail : Recorder::Action::complete, std::nullopt,
        outcome == ReconnectOutcome::unchanged ? Recorder::Reason::unchanged : Recorder::Reason::connected, {}, {},
        {{"duration", duration}});
  });

  co_await refresh(true);
  if (!self || !binding() || !sharedInventoryComplete) co_return outcome;

  const ControlContext context;
  const bool everyMacCan = co_await everyMacOffersSharedSettings(context);
  if (!self || !binding() || !everyMacCan) co_return outcome;

  setPreferences(saved);
  setRoleDrafts({});

  for (const auto& display : inventories_) {
    const std::string key = DisplayTextSizePlanner::preferenceKey(display, inventories_);
    const auto wanted = saved.individualModeKeys.find(key);
    if (!saved.individualDisplayIDs.contains(key) || wanted == saved.individualModeKeys.end()) continue;
    const auto current = display.currentMode();
    if (current && current->stableKey() == wanted->second) continue;
    const auto offered = choices(display);
    const bool available = std::any_of(offered.begin(), offered.end(), [&](const DisplayModeOption& mode) {
      return mode.stableKey() == wanted->second;
    });
    if (!available) {
      setError(std::string(kSavedModeUnavailable));
      co_return outcome;
    }
  }

  if (changesByAddress(true).empty()) {
    noteAppliedObservation();
    outcome = ReconnectOutcome::unchanged;
    co_return outcome;
  }

  co_await preview(true, true, context);
  if (!self) co_return outcome;
  outcome = error_ || previewActive() ? ReconnectOutcome::failed : ReconnectOutcome::applied;
  co_return outcome;
}

}  // namespace tw
