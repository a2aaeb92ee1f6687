// Quitting in two passes. The platform's first request is refused and
// starts an orderly shutdown: the agent services close, dark displays and
// the remapped key come back and the model prepares for closing; then the
// platform is asked again, and that request is granted only when the model
// did not change meanwhile. Every quit source (the menu command, a quit
// notification, a termination signal) arrives here as such a request.

#include <QTimer>
#include <utility>

#include "app/displays/display_off_requests.hpp"
#include "app/shell/quorvane_delegate.hpp"
#include "controller/model/quorvane_model.hpp"
#include "geometry/external_layout.hpp"
#include "links/ssh_connections.hpp"

namespace tw {

namespace {

constexpr const char* kTerminationFocusKeyNotRestored = "방해금지 모드 키 복원을 확인하지 못했습니다.";

using TerminationReply = platform::Application::TerminateReply;

}  // namespace

TerminationReply QuorvaneDelegate::applicationShouldTerminate(platform::Application& sender) {
  if (terminationApproved) {
    terminationApproved = false;
    return TerminationReply::now;
  }
  if (!model_) return TerminationReply::now;
  if (!terminating) {
    terminating = true;
    shutdownForTermination(QPointer<QuorvaneDelegate>(this), model_, QPointer<platform::Application>(&sender));
  }
  return TerminationReply::cancel;
}

// Each step awaits its operation before the next begins. A step that fails
// stops the shutdown: `terminating` goes back to false and the program runs
// on, with what was closed left closed.
QCoro::Task<> QuorvaneDelegate::shutdownForTermination(QPointer<QuorvaneDelegate> self, QPointer<QuorvaneModel> model,
                                                       QPointer<platform::Application> sender) {
  co_await nextMainLoopTurn();
  const auto gone = [&] { return !self || !model; };
  const auto stop = [&] {
    if (self) self->terminating = false;
  };
  if (gone()) co_return stop();

  if (self->localMCP) {
    co_await self->localMCP->close();
    if (gone()) co_return stop();
  }
  if (const auto reload = self->remoteReloadTask) {
    co_await reload->done();
    if (gone()) co_return stop();
  }
  if (self->remoteMac) {
    co_await self->remoteMac->close();
    if (gone()) co_return stop();
  }
  if (const QPointer<MacPowerSettingsModel> power = self->macPowerSettings) {
    co_await power->finishPendingOperation();
    if (gone()) co_return stop();
  }
  if (const auto update = self->shortcutUpdate) {
    co_await update->done();
    if (gone()) co_return stop();
  }
  co_await self->notificationDismiss().finish();
  if (gone()) co_return stop();
  if (const auto sleep = self->displaySleepTask) {
    co_await sleep->done();
    if (gone()) co_return stop();
  }
  if (const auto wake = self->physicalWakeTask) {
    co_await wake->done();
    if (gone()) co_return stop();
  }

  const bool displaysBack = co_await self->displayBlanking().close();
  if (gone()) co_return stop();
  if (!displaysBack) {
    model->error = self->displayBlanking().recoveryError();
    co_return stop();
  }

  self->allMacDisplaySleep().confirmedRestored("");
  if (auto targets = self->allMacDisplaySleep().restoreTargets(); !targets.empty()) {
    AllMacDisplaySleepOperation::RPC rpc = [model](std::string address, RPCRequest request,
                                                   platform::TaskContext context) {
      return DisplayOffRequests::modelRPC(model, std::move(address), std::move(request), std::move(context));
    };
    const AllMacDisplaySleepOperation::Preflight noPreflight;
    // The context is named and passed, not defaulted: GCC 12 destroyed a
    // defaulted argument of the awaited call twice, after the restore had
    // already let go of it.
    const platform::TaskContext context;
    auto restoring = self->allMacDisplaySleep().run(std::move(targets), false, noPreflight, std::move(rpc), context);
    const auto report = co_await restoring;
    if (gone()) co_return stop();
    if (report) {
      if (const auto message = report->failureMessage()) {
        model->error = *message;
        co_return stop();
      }
    }
  }

  // The model shows its own message where it has one.
  const ControlContext context;
  const bool prepared = co_await model->prepareForClose(context);
  if (gone() || !prepared) co_return stop();

  const int64_t revision = model->revision;
  const std::string fingerprint = ExternalLayout::fingerprint(model->observedScreens);

  const bool keyRestored = co_await self->focusKeyMapping().close(true);
  if (gone()) co_return stop();
  if (!keyRestored) {
    model->error = std::optional<std::string>(kTerminationFocusKeyNotRestored);
    co_return stop();
  }

  if (self->monitorMenu) {
    co_await self->monitorMenu->prepareForTermination();
    if (gone()) co_return stop();
    self->monitorMenu.reset();
  }

  // A job of its own, after this task has ended, so that the check sees
  // every change made while the shutdown was suspended.
  QTimer::singleShot(0, self.data(), [self, model, sender, revision, fingerprint] {
    approveTermination(self, model, sender, revision, fingerprint);
  });
}

void QuorvaneDelegate::approveTermination(QPointer<QuorvaneDelegate> self, QPointer<QuorvaneModel> model,
                                          QPointer<platform::Application> sender, int64_t revision,
                                          const std::string& fingerprint) {
  if (!self) return;
  self->terminating = false;
  const bool approved = model && model->revision == revision && !model->busy.get() && !model->pendingDeskEdit &&
                        ExternalLayout::fingerprint(model->observedScreens) == fingerprint;
  self->terminationApproved = approved;
  if (!approved && model) {
    self->installMonitorMenu(*model);
    if (const QPointer<MacPowerSettingsModel> power = self->macPowerSettings) {
      self->updateDisplaySleepShortcuts(power->localShortcutEnabled, power->allShortcutEnabled);
    }
  }
  // Approved, this request is granted; otherwise it starts the shutdown again.
  if (sender) sender->terminate(nullptr);
}

void QuorvaneDelegate::applicationWillTerminate() {
  displayBlanking().releaseOwnership();
  recorder().record(DebugFlightRecorder::Stage::app, DebugFlightRecorder::Action::complete, std::nullopt,
                    DebugFlightRecorder::Reason::termination);
  if (model_) {
    model_->cancelConnectionMenuRefresh();
    model_->cancelConnectionPresentation();
  }
  if (notificationDismissShortcut) notificationDismissShortcut->close();
  notificationDismiss().close();
  rotationShortcuts().close();
  if (localDisplaySleepShortcut) localDisplaySleepShortcut->close();
  if (allMacDisplaySleepShortcut) allMacDisplaySleepShortcut->close();
  allMacDisplaySleep().close();
  if (displaySleepTask) displaySleepTask->cancel();
  if (macPowerSettings) macPowerSettings->close();
  if (timer) timer->stop();
  if (displayRefresh) displayRefresh->cancel();
  for (const auto* pulse : {&syncPulse_, &outgoingPulse_, &geometryPulse_, &localDisplayPulse_}) {
    if (*pulse) (*pulse)->cancel();
  }
  displayChanges().close();
  nativeChanges().close();
  for (auto& [address, read] : observationReads) read.cancel();
  observationReads.clear();
  if (model_) model_->helperSessions.close();
  routing().close();
  SSHConnections::shared().close();
}

}  // namespace tw
