#include "app/input/notification_dismiss_controller.hpp"

#include <qcoro/qcorofuture.h>

#include <QFuture>
#include <exception>
#include <thread>
#include <utility>

#include "app/input/notification_dismisser.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"

namespace tw {

namespace {

// A dismissal that threw instead of reporting: the run still ends, so that
// `running` clears and the next press works.
constexpr const char* kDismissalBroke = "알림을 닫는 중 오류가 발생했습니다";

DismissReport guardedDismissal(const NotificationDismissController::Dismiss& dismiss,
                               const NotificationDismissController::Admission& admission) {
  try {
    return dismiss(admission);
  } catch (...) {
    return DismissReport::failure(kDismissalBroke, 0);
  }
}

}  // namespace

NotificationDismissController::NotificationDismissController(const platform::Clock& clock, Dismiss dismiss)
    : clock_(clock),
      dismiss_(dismiss ? std::move(dismiss) : Dismiss(dismissOnThisMac)),
      worker_(std::make_unique<platform::SerialQueue>(queueLabel)) {}

NotificationDismissController::~NotificationDismissController() {
  alive_.reset();
  if (running_) {
    // The queue joins its thread when it goes: let a thread of its own wait
    // for the run in flight, so that the main thread goes on at once.
    std::thread([worker = std::move(worker_)]() mutable { worker.reset(); }).detach();
  }
}

DismissReport NotificationDismissController::dismissOnThisMac(const Admission& admission) {
  return NotificationDismisser().dismissVisibleNotifications(admission);
}

void NotificationDismissController::request(Completion completion) {
  if (closed_ || running_) return;
  running_ = true;
  // The job holds nothing of the controller: the dismissal, and the clock,
  // which outlives every run.
  auto run = worker_->run([dismiss = dismiss_, &clock = clock_] {
    const double before = platform::uptimeSeconds(clock);
    // A local request is the user's own: nothing withdraws it.
    DismissReport report = guardedDismissal(dismiss, [] { return true; });
    const double after = platform::uptimeSeconds(clock);
    return TimedReport{std::move(report), after - before};
  });
  awaitLocalRun(alive_, this, std::move(run), std::move(completion));
}

QCoro::Task<> NotificationDismissController::awaitLocalRun(std::weak_ptr<bool> alive,
                                                           NotificationDismissController* self,
                                                           QFuture<TimedReport> run, Completion completion) {
  const TimedReport timed = co_await run;
  if (!alive.lock()) co_return;
  self->running_ = false;
  if (self->closed_) co_return;
  self->lastReport_ = timed.report;
  self->lastDuration_ = timed.duration;
  if (completion) completion(timed.report);
}

QFuture<DismissReport> NotificationDismissController::submitRemote(Admission admission) {
  return worker_->run([dismiss = dismiss_, admission = std::move(admission)] {
    return guardedDismissal(dismiss, admission);
  });
}

QCoro::Task<Expected<DismissReport, RemoteFailure>> NotificationDismissController::remoteRequest(
    Admission admission) {
  if (closed_ || running_) co_return Unexpected{RemoteFailure::busy};
  running_ = true;
  const std::weak_ptr<bool> alive = alive_;
  QFuture<DismissReport> run = submitRemote(std::move(admission));
  const DismissReport report = co_await run;
  // `closed` is not consulted: the caller gets the report of the run it was
  // admitted to.
  if (alive.lock()) running_ = false;
  co_return Expected<DismissReport, RemoteFailure>(report);
}

QCoro::Task<> NotificationDismissController::finish() {
  const std::weak_ptr<bool> alive = alive_;
  const platform::Clock& clock = clock_;
  while (alive.lock() && running_) {
    // A cancelled sleep counts as a finished one: the loop looks again.
    const bool slept = co_await platform::ClockSleep::forDuration(clock, finishStep);
    (void)slept;
  }
}

}  // namespace tw
