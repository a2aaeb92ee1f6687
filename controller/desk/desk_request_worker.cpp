// The coordinator's worker of the desk-edit queue: each run takes at most one
// pending job that another Mac queued through this Mac's helper, claims it,
// carries it out here and writes its final state back for the submitter to
// read. It never fails to its caller; outcomes land in the job file, the
// model's `error` and the operation timing.

#include <qcoro/qcorofuture.h>

#include <QPointer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "controller/settings/display_settings_model.hpp"
#include "controller/desk/coordinator_draft.hpp"
#include "controller/model/quorvane_model.hpp"
#include "desk/desk_job.hpp"
#include "desk/desk_signals.hpp"
#include "desk/desk_storage.hpp"
#include "diagnostics/operation_timing.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"

namespace tw {
namespace {

constexpr char kNamesJobWithoutNames[] = "이름 변경 내용이 없습니다.";
constexpr char kAdoptObservedRefused[] = "외부 변경은 저장된 배치를 바꾸지 않습니다. Tarnwick를 업데이트해 주세요.";

// Runs its step when the run leaves its scope, by any way out, a destroyed
// coroutine frame included.
class DeskRunExit {
 public:
  explicit DeskRunExit(std::function<void()> step) : step_(std::move(step)) {}
  ~DeskRunExit() { step_(); }
  DeskRunExit(const DeskRunExit&) = delete;
  DeskRunExit& operator=(const DeskRunExit&) = delete;

 private:
  std::function<void()> step_;
};

}  // namespace

platform::SerialQueue& QuorvaneModel::deskStoreQueue() {
  if (!deskStoreQueue_) deskStoreQueue_ = std::make_unique<platform::SerialQueue>("desk-store");
  return *deskStoreQueue_;
}

QCoro::Task<> QuorvaneModel::processDeskRequests(ControlContext context) {
  if (environment_.services.processDeskRequests) {
    co_await environment_.services.processDeskRequests(*this, context);
    co_return;
  }
  const auto standsBack = [&] {
    return displaySettings().isBusy() || displaySettings().previewActive() || pendingDeskEdit ||
           coordinatorAddress || editingLocked(context) || processingDeskRequest || checkingConnections;
  };
  if (displaySettings().isBusy() || displaySettings().previewActive()) co_return;
  if (pendingDeskEdit) {
    co_await reconcilePendingDeskEdit(false, std::nullopt, context);
    co_return;
  }
  if (standsBack() || deskQueueRunActive_) co_return;

  const QPointer<QuorvaneModel> self(this);
  deskQueueRunActive_ = true;
  const DeskRunExit released([self] {
    if (self) self->deskQueueRunActive_ = false;
  });
  const DeskStorage store(storage, DeskStorage::defaultNotifier(), *environment_.clock);

  if (!recoveredDeskRequests) {
    auto recovery = deskStoreQueue().run([store] { return store.recoverInterrupted(); });
    const auto recovered = co_await recovery;
    if (!self) co_return;
    if (!recovered) {
      error = recovered.error().message;
      co_return;
    }
    recoveredDeskRequests = true;
  }

  const double now = std::chrono::duration<double>(environment_.clock->uptime()).count();
  if (!queueScanGate.shouldScan(storage / "desk-edits", now)) co_return;
  auto scan = deskStoreQueue().run([store] { return store.nextPending(); });
  const auto next = co_await scan;
  if (!self) co_return;
  if (!next) {
    queueScanGate.active();
    deskQueueNeedsDrain = false;
    co_return;
  }
  if (!*next) {
    deskQueueNeedsDrain = false;
    deskJobsBeforeGeometry = 0;
    co_return;
  }
  queueScanGate.active();
  // The model may have become busy while the store was read: the job waits
  // for a later run, which scans again.
  if (standsBack()) co_return;

  processingDeskRequest = true;
  const DeskRunExit finished([self] {
    if (!self) return;
    self->processingDeskRequest = false;
    self->activeDeskTiming.reset();
    self->currentApplyingDeskEditID.reset();
  });
  if (!dragStart.empty()) co_return;

  const std::string id = (*next)->edit.id;
  auto claim = deskStoreQueue().run([store, id] { return store.mark(id, DeskJob::applying, std::nullopt); });
  const auto claimed = co_await claim;
  if (!self) co_return;
  if (!claimed) {
    const std::string text = claimed.error().message;
    auto failing = deskStoreQueue().run([store, id, text] { return store.mark(id, DeskJob::failed, text); });
    (void)co_await failing;
    co_return;
  }
  if (claimed->state != DeskJob::applying) co_return;

  deskQueueNeedsDrain = true;
  ++deskJobsBeforeGeometry;
  activeDeskTiming =
      std::make_shared<OperationTiming>(claimed->edit.id, claimed->edit.intent.value_or("layout"), claimed->createdAt);
  activeDeskTiming->stage("claimed");
  if (claimed->edit.intent == "names") {
    co_await carryOutNamesJob(*claimed, context);
  } else {
    co_await carryOutDeskJob(*claimed, context);
  }
}

QCoro::Task<> QuorvaneModel::carryOutNamesJob(DeskJob job, ControlContext context) {
  const QPointer<QuorvaneModel> self(this);
  const DeskStorage store(storage, DeskStorage::defaultNotifier(), *environment_.clock);
  const auto timing = activeDeskTiming;
  const std::string id = job.edit.id;

  std::optional<std::string> failure;
  if (!job.edit.names) {
    failure = std::string(kNamesJobWithoutNames);
  } else {
    const SharedNamesEdit names = *job.edit.names;
    const std::string name = profileName;
    auto commit = deskStoreQueue().run(
        [store, names, name, id] { return store.commitNames(names, name, id, std::nullopt); });
    const auto committed = co_await commit;
    if (!self) co_return;
    if (!committed) failure = committed.error().message;
  }
  if (failure) {
    error = failure;
    const std::string text = *failure;
    auto marking = deskStoreQueue().run([store, id, text] { return store.mark(id, DeskJob::failed, text); });
    (void)co_await marking;
    if (timing) timing->finish(storage, DeskJob::failed);
    co_return;
  }

  // The names are saved once the commit is through, so a failed read
  // afterwards still ends the job "applied": the submitter counts it as
  // saved, and sees the names at its next read. The read's failure stays in
  // the job's error and in `error`.
  auto synchronized = co_await synchronizeDesk(context);
  if (!self) co_return;
  std::optional<std::string> synchronizationError;
  if (synchronized) {
    updateDirty();
  } else {
    synchronizationError = synchronized.error().errorDescription();
    error = synchronizationError;
  }
  auto marking = deskStoreQueue().run(
      [store, id, synchronizationError] { return store.mark(id, DeskJob::applied, synchronizationError); });
  const auto marked = co_await marking;
  if (!self) co_return;
  std::string outcome(DeskJob::applied);
  if (!marked) {
    error = marked.error().message;
    outcome = DeskJob::failed;
  } else if (synchronizationError) {
    outcome = DeskJob::failed;
  }
  if (timing) timing->finish(storage, outcome);
}

QCoro::Task<> QuorvaneModel::carryOutDeskJob(DeskJob job, ControlContext context) {
  const QPointer<QuorvaneModel> self(this);
  const DeskStorage store(storage, DeskStorage::defaultNotifier(), *environment_.clock);
  const auto timing = activeDeskTiming;
  const DeskEdit& edit = job.edit;
  const std::string id = edit.id;

  const CoordinatorDraft draft = CoordinatorDraft::of(*this);
  // The names travel with the arrangement that is saved.
  if (edit.intent != "settings") aliases = std::map<std::string, std::string>(edit.aliases.begin(), edit.aliases.end());
  currentApplyingDeskEditID = id;
  lastApplyOutcome = "applied";

  bool succeeded = false;
  if (edit.intent == "adoptObserved") {
    // Refused on every coordinator: an observed arrangement never becomes
    // the saved one through the queue.
    error = std::string(kAdoptObservedRefused);
  } else if (edit.intent == "settings") {
    succeeded = co_await displaySettings().executeShared(edit, context);
    if (!self) co_return;
    if (!succeeded) error = displaySettings().error();
  } else if (edit.intent == "pairIdentity" || edit.intent == "pairOfflineIdentity") {
    ++revision;
    busy = true;
    // The store queues a pairing only with both identifiers.
    auto paired = co_await commitIdentityPair(edit.oldPhysicalID.value_or(std::string()),
                                              edit.newPhysicalID.value_or(std::string()), edit.observationFingerprint,
                                              edit.intent == "pairOfflineIdentity", edit.baseRevision, context);
    if (!self) co_return;
    busy = false;
    succeeded = static_cast<bool>(paired);
    if (!paired) error = paired.error().errorDescription();
  } else {
    LayoutApplyRequest request;
    request.screens = edit.screens;
    request.remember = true;
    request.expectedObservation = edit.observationFingerprint;
    request.deferredEdits = edit.deferredEdits.value_or(std::vector<Screen>());
    succeeded = co_await apply(std::move(request), context);
    if (!self) co_return;
  }

  std::string state = succeeded ? lastApplyOutcome : std::string(DeskJob::failed);
  std::optional<std::string> jobError;
  if (succeeded) {
    draft.merge(*this);
  } else {
    draft.restore(*this);
    jobError = error.get();
  }
  auto marking = deskStoreQueue().run([store, id, state, jobError] { return store.mark(id, state, jobError); });
  const auto marked = co_await marking;
  if (!self) co_return;
  // After a success the job is carried out whatever its file says.
  if (!marked && !succeeded) error = marked.error().message;
  if (succeeded) DeskSignals::postCommit(storage);
  if (timing) {
    timing->stage("terminal");
    timing->finish(storage, succeeded ? state : std::string(DeskJob::failed));
  }
}

}  // namespace tw
