#include "controller/model/quorvane_model.hpp"

#include <QThreadPool>
#include <algorithm>

#include "controller/model/settings_owner_binding.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_notifications.hpp"
#include "desk/sync_pulse.hpp"
#include "diagnostics/operation_timing.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"

namespace tw {

QuorvaneModel::QuorvaneModel(std::optional<std::string> helperPath, std::optional<std::filesystem::path> storageFolder,
                             std::optional<std::string> coordinatorArgument, bool settingsClient,
                             ModelEnvironment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      storage(storageFolder ? std::move(*storageFolder) : dataDirectory()),
      isSettingsClient(settingsClient),
      helper(helperPath ? std::move(*helperPath) : AppBuildScope::helperURL(environment_.bundle).string()),
      helperSessions(environment_.makeHelperSession, environment_.remote),
      oneShotPool_(std::make_unique<QThreadPool>()) {
  load(coordinatorArgument);
}

// The model's timed tasks end with it: each is cancelled here, leaves its
// sleep on the next turn of the loop and finds the model gone.
QuorvaneModel::~QuorvaneModel() {
  for (const auto* task : {&contactRecoveryTask, &glowCleanupTask, &guideHideTask, &appliedPresentationTask,
                           &connectionPresentationTask, &remoteRestoreExpiry, &connectionMenuConfirmation}) {
    if (*task) (*task)->cancel();
  }
}

// ---- Child models ----

DisplaySettingsModel& QuorvaneModel::displaySettings() {
  if (!displaySettings_) {
    displaySettings_ = environment_.makeSettingsModel ? environment_.makeSettingsModel(*this)
                                                      : std::make_unique<DisplaySettingsModel>(this);
  }
  return *displaySettings_;
}

DisplaySettingsOwner& QuorvaneModel::settingsOwner() {
  if (!settingsOwner_) settingsOwner_ = std::make_unique<SettingsOwnerBinding>(*this);
  return *settingsOwner_;
}

SyncPulse& QuorvaneModel::connectionMenuPulse() {
  if (!connectionMenuPulse_) {
    QPointer<QuorvaneModel> model(this);
    connectionMenuPulse_ = SyncPulse::make(
        SyncPulse::defaultDelay, SyncPulse::defaultSettlingDelay, SyncPulse::Channel::unspecified,
        *environment_.recorder, [model] { return connectionMenuPulsePass(model); }, *environment_.clock);
  }
  return *connectionMenuPulse_;
}

// ---- Computed state ----

const std::vector<Screen>& QuorvaneModel::canvasScreens() const {
  if (applyPreviewScreens.get()) return *applyPreviewScreens.get();
  if (resolutionPreviewScreens.get()) return *resolutionPreviewScreens.get();
  if (connectionPreviewScreens.get()) return *connectionPreviewScreens.get();
  return screens;
}

Frame QuorvaneModel::presentedCanvasBounds() const { return resolutionPreviewBounds.get().value_or(canvasBounds); }

std::optional<Animation> QuorvaneModel::canvasAnimation() const {
  if (!animationEnabled || reduceMotion || !layoutAnimationDuration.get()) return std::nullopt;
  const double duration = *layoutAnimationDuration.get();
  return releaseAlignmentAnimation ? Animation::easeOut(duration) : Animation::easeInOut(duration);
}

bool QuorvaneModel::connectionPresentationActive() const { return connectionPreviewScreens.get().has_value(); }

bool QuorvaneModel::showsLayoutRestoreProgress() {
  if (!isRestoringLayout) return false;
  if (!coordinatorAddress) return true;
  // A follower shows its own desk edit, or a settings edit it waits for,
  // rather than the coordinator's restore.
  if (pendingDeskEdit) return false;
  return !displaySettings().hasPendingOperation();
}

bool QuorvaneModel::showsLayoutProgress() { return busy || showsLayoutRestoreProgress(); }

std::string QuorvaneModel::layoutApplyTitle() { return showsLayoutRestoreProgress() ? "배치 복구중" : "배치 적용"; }

bool QuorvaneModel::needsGeometryRefresh() const {
  if (geometryRefreshPending || physicalRebasePending) return true;
  if (coordinatorAddress) return false;
  return observationMonitor.needsConfirmation();
}

std::filesystem::path QuorvaneModel::pendingDeskEditFile() const {
  return storage / (isSettingsClient ? "window-pending-desk-edit.json" : "pending-desk-edit.json");
}

bool QuorvaneModel::editingLocked(const ControlContext& context) const {
  if (remoteTransactionID && !RemoteControlTaskScope::matches(context, remoteTransactionID)) return true;
  return busy || applyPreviewScreens.get().has_value();
}

// ---- Animation of writes ----

AnimationHint QuorvaneModel::currentAnimation() const {
  return animationScopes_.empty() ? AnimationHint() : animationScopes_.back();
}

QuorvaneModel::AnimationScope::AnimationScope(QuorvaneModel& model, AnimationHint hint) : model_(model) {
  model_.animationScopes_.push_back(hint);
}

QuorvaneModel::AnimationScope::~AnimationScope() { model_.animationScopes_.pop_back(); }

// ---- automaticRestore ----

bool QuorvaneModel::storedAutomaticRestore() const {
  const auto defaults = AppBuildScope::policyDefaults(environment_.bundle, environment_.makeSuite);
  return defaults.boolValue("automaticRestore").value_or(true);
}

void QuorvaneModel::automaticRestoreWritten() {
  // A failing defaults system is neither undone nor reported: the value in
  // memory still holds for this run.
  auto defaults = AppBuildScope::policyDefaults(environment_.bundle, environment_.makeSuite);
  (void)defaults.setBool("automaticRestore", automaticRestore);
  // Only a settings client announces its write, so that the controller,
  // which adopts the value on this notification, does not echo it back. The
  // role is the bundle's, not the model's.
  if (!AppBuildScope::isSettingsClient(environment_.bundle)) return;
  environment_.postDistributed(AppNotifications::powerPolicyChanged());
}

}  // namespace tw

#include "moc_quorvane_model.cpp"
