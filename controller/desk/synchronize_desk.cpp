// Reading the shared desk. The follow-up of a desk edit, the periodic check,
// a refresh and the application's pulse can all ask at once; they share one
// read, so the coordinator is asked once and every caller sees the same
// outcome, a failure included.

#include <optional>
#include <utility>

#include <QPointer>

#include "controller/model/quorvane_model.hpp"

namespace tw {
namespace {

// What a waiting caller sees when the read's task was destroyed before it
// ended: the read's own failure.
constexpr char kSynchronizeDeskUnread[] = "공유 배치를 읽지 못했습니다.";

// Ends the read the model holds however its starter ends, a destroyed
// coroutine frame included, so that no caller waits for ever and the next
// caller starts a read of its own.
class DeskSynchronizationEnd {
 public:
  DeskSynchronizationEnd(QuorvaneModel& model, DeskSynchronization read) : model_(&model), read_(std::move(read)) {}
  ~DeskSynchronizationEnd() {
    if (model_ && model_->deskSynchronization == read_) model_->deskSynchronization.reset();
    read_.finish(Unexpected{ModelError(QuorvaneError(kSynchronizeDeskUnread))});
  }
  DeskSynchronizationEnd(const DeskSynchronizationEnd&) = delete;
  DeskSynchronizationEnd& operator=(const DeskSynchronizationEnd&) = delete;

  void finish(const DeskSynchronization::Outcome& outcome) const { read_.finish(outcome); }

 private:
  QPointer<QuorvaneModel> model_;
  DeskSynchronization read_;
};

}  // namespace

QCoro::Task<Expected<void, ModelError>> QuorvaneModel::synchronizeDesk(ControlContext context) {
  if (environment_.services.synchronizeDesk) co_return co_await environment_.services.synchronizeDesk(*this, context);
  if (deskSynchronization) {
    const DeskSynchronization running = *deskSynchronization;
    co_return co_await running.outcome();
  }
  const DeskSynchronization started;
  deskSynchronization = started;
  const DeskSynchronizationEnd end(*this, started);
  auto outcome = co_await readSharedDesk(std::move(context));
  end.finish(outcome);
  co_return outcome;
}

}  // namespace tw
