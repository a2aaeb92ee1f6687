// One follow-up step of the desk edit this Mac sent to the coordinator: ask
// the coordinator's helper for the edit's job, cancel it once this Mac has
// given up waiting and the coordinator has not started it, and settle an
// outcome. An applied edit becomes the new baseline; a rejected one stays as
// the local draft. Steps never overlap, and nothing fails to the caller:
// every outcome shows in `status`, `error`, `pendingNotice` and
// `nameSaveError`.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QPointer>

#include "controller/model/quorvane_model.hpp"
#include "desk/desk_job.hpp"
#include "desk/layout_memory.hpp"
#include "rpc/operation_names.hpp"

namespace tw {
namespace {

constexpr char kFollowUnsettled[] = "연결되면 다른 Mac의 적용 결과를 확인합니다.";
constexpr char kFollowNamesSaved[] = "이름을 저장했습니다.";
constexpr char kFollowPaired[] = "기억된 화면을 연결했습니다.";
constexpr char kFollowSaved[] = "배치를 저장했습니다. 화면 이동 연결은 아직 준비 중입니다.";
constexpr char kFollowApplied[] = "저장한 위치를 적용했습니다.";
constexpr char kFollowRejected[] = "배치가 적용되지 않았습니다.";
constexpr char kFollowCancelled[] = "적용 요청을 취소했습니다. 편집한 배치는 그대로 유지했습니다.";
constexpr char kFollowNotApplied[] = "배치가 적용되지 않았습니다. 편집한 배치는 그대로 유지했습니다.";
constexpr char kFollowNotDelivered[] = "적용 요청이 전달되지 않았습니다. 편집한 배치는 그대로 유지했습니다.";
// The coordinator's answer to a status request for an edit it never queued.
constexpr char kFollowMissing[] = "missing";
constexpr char kFollowNamesIntent[] = "names";

// How long a job may wait in the coordinator's queue before this Mac asks to
// cancel it; the coordinator expires it itself 10 seconds later.
constexpr double kFollowCancelAge = 110;

bool deskFollowUpPairing(const std::optional<std::string>& intent) {
  return intent == "pairIdentity" || intent == "pairOfflineIdentity";
}

RPCRequest deskFollowUpRequest(std::string_view operation, const std::string& editID) {
  RPCRequest request;
  request.operation = std::string(operation);
  request.token = editID;
  return request;
}

// The closing step, on every way out of a started step, a destroyed
// coroutine frame included: the model is never left locked by a step that is
// gone, and stays busy exactly while an edit is pending.
class DeskFollowUpClosing {
 public:
  DeskFollowUpClosing(QuorvaneModel& model, bool namesEdit) : model_(&model), namesEdit_(namesEdit) {}
  ~DeskFollowUpClosing() {
    if (!model_) return;
    model_->reconcilingDeskEdit = false;
    model_->busy = model_->pendingDeskEdit.has_value();
    if (namesEdit_ && !model_->pendingDeskEdit) model_->nameSaveError = model_->error.get();
  }
  DeskFollowUpClosing(const DeskFollowUpClosing&) = delete;
  DeskFollowUpClosing& operator=(const DeskFollowUpClosing&) = delete;

 private:
  QPointer<QuorvaneModel> model_;
  bool namesEdit_;
};

void showDeskEditWaiting(QuorvaneModel& model) {
  model.error = std::nullopt;
  model.status = std::string(QuorvaneModel::followingStatus);
  model.pendingNotice = std::string(QuorvaneModel::followingStatus);
}

// A step that could not complete. The record is read again: another step may
// have settled it while this one waited. It is marked for cancellation so
// that the next contact cancels the edit unless the coordinator started it.
void showDeskFollowUpUnsettled(QuorvaneModel& model) {
  if (model.pendingDeskEdit && !model.pendingDeskEdit->cancelRequested) {
    PendingDeskEdit marked = *model.pendingDeskEdit;
    marked.cancelRequested = true;
    // A record that cannot be stored is marked at the next step.
    (void)model.storePendingDeskEdit(marked);
  }
  model.error = std::nullopt;
  model.status = std::string(kFollowUnsettled);
  model.pendingNotice = std::string(kFollowUnsettled);
}

// The submitted draft again, so that an outcome still open never costs the edit.
void restoreSubmittedDraft(QuorvaneModel& model, const PendingDeskEdit& pending) {
  model.screens = pending.edit.screens;
  model.aliases = std::map<std::string, std::string>(pending.edit.aliases.begin(), pending.edit.aliases.end());
  model.baseline = pending.baseline;
  model.baselineAliases = pending.baselineAliases;
  model.retainDeferredEdits(pending.edit.deferredEdits.value_or(std::vector<Screen>{}),
                            pending.deferredBaseline.value_or(std::vector<Screen>{}));
  model.updateDirty();
}

// Takes an applied or saved arrangement edit in as the new baseline; false,
// with the submitted draft restored, when the desk, the displays or the
// record could not be brought up to date.
QCoro::Task<bool> settleAppliedDeskEdit(QuorvaneModel& model, PendingDeskEdit pending, std::string state,
                                        ControlContext context) {
  model.dirty = false;
  const auto unsettled = [&model, &pending] {
    restoreSubmittedDraft(model, pending);
    return false;
  };
  if (auto synchronized = co_await model.synchronizeDesk(context); !synchronized) co_return unsettled();
  auto observation = co_await model.readState(true, context);
  if (!observation) co_return unsettled();
  const std::vector<Screen> accepted = model.accept(*observation, false, model.wallDate());
  const auto committed = model.committedProfile();
  std::vector<Screen> live = model.physicalObservation(accepted, committed);
  const bool pairing = deskFollowUpPairing(pending.edit.intent);
  if (!pairing && committed) {
    auto restored = LayoutMemory::restoredAvailable(live, *committed);
    if (!restored) co_return unsettled();
    live = std::move(*restored);
  }
  std::vector<Screen> remembered;
  remembered.reserve(model.knownScreens.size());
  for (const auto& [physicalID, screen] : model.knownScreens) remembered.push_back(screen);
  // Built without the identity catalog, unlike the model's other canvases.
  const std::vector<Screen> shown =
      model.displayed(LayoutMemory::canvas(live, remembered, committed, DisplayIdentityCatalog()));
  if (auto cleared = model.clearPendingDeskEdit(); !cleared) co_return unsettled();

  model.deferredDisplayEdits.clear();
  model.presentAppliedLayout(shown, true);
  model.baseline = shown;
  model.baselineAliases = model.aliases;
  model.autoRestorePending = false;
  model.restoreMonitor = RestoreMonitor{};
  model.updateRestoreState(model.observedScreens, committed);
  model.updateDirty();
  model.lastApplyOutcome = state;
  model.pendingNotice = std::nullopt;
  model.error = std::nullopt;
  if (pairing) {
    model.status = std::string(kFollowPaired);
  } else if (state == DeskJob::saved) {
    model.status = std::string(kFollowSaved);
  } else {
    model.status = std::string(kFollowApplied);
  }
  co_return true;
}

// A names edit the coordinator stored: the shared desk carries the names now.
QCoro::Task<bool> settleSavedNames(QuorvaneModel& model, ControlContext context) {
  if (auto synchronized = co_await model.synchronizeDesk(context); !synchronized) co_return false;
  if (auto cleared = model.clearPendingDeskEdit(); !cleared) co_return false;
  model.updateDirty();
  model.pendingNotice = std::nullopt;
  model.error = std::nullopt;
  model.status = std::string(kFollowNamesSaved);
  co_return true;
}

// An edit the coordinator turned down (`job` set) or never queued (absent):
// the submitted draft stays as the local edit.
QCoro::Task<bool> settleRejectedDeskEdit(QuorvaneModel& model, PendingDeskEdit pending, std::optional<DeskJob> job,
                                         std::optional<std::string> failureMessage, ControlContext context) {
  co_await model.preserveRejectedDeskDraft(pending, context);
  if (auto cleared = model.clearPendingDeskEdit(); !cleared) co_return false;
  model.pendingNotice = std::nullopt;
  model.status = std::string(kFollowRejected);
  // The coordinator's reason is another Mac's text: views show it plainly.
  if (job && job->error) {
    model.error = job->error;
  } else if (failureMessage) {
    model.error = std::move(failureMessage);
  } else if (!job) {
    model.error = std::string(kFollowNotDelivered);
  } else {
    model.error = std::string(job->state == DeskJob::cancelled ? kFollowCancelled : kFollowNotApplied);
  }
  co_return true;
}

// Steps up to the outcome; false where the failure step takes over.
QCoro::Task<bool> followDeskJob(QuorvaneModel& model, PendingDeskEdit pending, bool cancelPending,
                                std::optional<std::string> failureMessage, ControlContext context) {
  if (cancelPending && !pending.cancelRequested) {
    pending.cancelRequested = true;
    if (auto stored = model.storePendingDeskEdit(pending); !stored) co_return false;
  }
  // Every request goes to the Mac that took the edit, which may no longer be
  // the coordinator.
  RPCRequest status = deskFollowUpRequest(HelperOperations::deskEditStatus, pending.edit.id);
  auto answer = co_await model.rpc(pending.address, std::move(status), context);
  if (!answer) co_return false;
  if (!answer->deskJob) {
    if (answer->details != kFollowMissing) co_return false;
    co_return co_await settleRejectedDeskEdit(model, std::move(pending), std::nullopt, std::move(failureMessage),
                                              std::move(context));
  }
  DeskJob job = std::move(*answer->deskJob);

  if (job.state == DeskJob::pending) {
    const double age = model.wallDate().secondsSinceReference - pending.createdAt.secondsSinceReference;
    if (!pending.cancelRequested && age < kFollowCancelAge) {
      showDeskEditWaiting(model);
      co_return true;
    }
    if (!pending.cancelRequested) {
      pending.cancelRequested = true;
      if (auto stored = model.storePendingDeskEdit(pending); !stored) co_return false;
    }
    RPCRequest cancel = deskFollowUpRequest(HelperOperations::cancelDeskEdit, pending.edit.id);
    auto cancelled = co_await model.rpc(pending.address, std::move(cancel), context);
    if (!cancelled || !cancelled->deskJob) co_return false;
    job = std::move(*cancelled->deskJob);
  }

  const std::string& state = job.state;
  if (state == DeskJob::applied || state == DeskJob::saved) {
    if (pending.edit.intent == kFollowNamesIntent) co_return co_await settleSavedNames(model, std::move(context));
    co_return co_await settleAppliedDeskEdit(model, std::move(pending), state, std::move(context));
  }
  if (state == DeskJob::failed || state == DeskJob::cancelled || state == DeskJob::expired) {
    co_return co_await settleRejectedDeskEdit(model, std::move(pending), std::move(job), std::move(failureMessage),
                                              std::move(context));
  }
  if (state == DeskJob::pending || state == DeskJob::applying) {
    // A job the coordinator has started is never cancelled from here.
    showDeskEditWaiting(model);
    co_return true;
  }
  co_return false;
}

}  // namespace

QCoro::Task<bool> QuorvaneModel::reconcilePendingDeskEdit(bool cancelPending,
                                                          std::optional<std::string> failureMessage,
                                                          ControlContext context) {
  if (environment_.services.reconcilePendingDeskEdit) {
    co_return co_await environment_.services.reconcilePendingDeskEdit(*this, cancelPending, std::move(failureMessage),
                                                                     std::move(context));
  }
  if (!pendingDeskEdit) co_return true;
  if (reconcilingDeskEdit) co_return false;
  PendingDeskEdit pending = *pendingDeskEdit;
  reconcilingDeskEdit = true;
  busy = true;
  const DeskFollowUpClosing closing(*this, pending.edit.intent == kFollowNamesIntent);
  const bool completed =
      co_await followDeskJob(*this, std::move(pending), cancelPending, std::move(failureMessage), std::move(context));
  if (!completed) showDeskFollowUpUnsettled(*this);
  co_return completed;
}

}  // namespace tw
