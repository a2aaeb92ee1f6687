#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/input/dismiss_report.hpp"
#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/protocol/remote_failure.hpp"

template <typename T>
class QFuture;

namespace tw {

namespace platform {
class SerialQueue;
}  // namespace platform

// The one owner of closing the visible notifications. It runs at most one
// dismissal at a time, over both of its doors together, on a serial queue of
// its own, so that the blocking Accessibility work never runs on the main
// thread, and it brings each result back to the main thread. Its fields
// belong to the main thread; the worker touches none of them. The members
// are virtual so that tests can stand in for the controller.
class NotificationDismissController {
 public:
  using Completion = std::function<void(const DismissReport&)>;
  // Whether the run may go on; may be called from several threads at once.
  using Admission = std::function<bool()>;
  // One dismissal, run on the worker: by default a new NotificationDismisser
  // of this Mac for every run.
  using Dismiss = std::function<DismissReport(const Admission& admission)>;

  // `clock` times the local runs (read on the worker) and paces `finish`;
  // it must outlive every run given, even one in flight at destruction.
  explicit NotificationDismissController(const platform::Clock& clock = platform::Clock::system(),
                                         Dismiss dismiss = {});
  // A run in flight ends on the worker and its result is dropped; the main
  // thread does not wait for it.
  virtual ~NotificationDismissController();
  NotificationDismissController(const NotificationDismissController&) = delete;
  NotificationDismissController& operator=(const NotificationDismissController&) = delete;

  // The user's own trigger. Starts one run unless closed or running (then
  // the request is dropped without a word); `completion` receives the
  // report on the main thread, at most once, and never after `close`.
  virtual void request(Completion completion);
  // Local agents' and remote controllers' door: one run with `admission`,
  // handed to the dismisser untouched. Fails with `busy` while a run is in
  // flight or once closed. The report is returned even when the controller
  // was closed during the run; `lastReport` is not touched.
  virtual QCoro::Task<Expected<DismissReport, RemoteFailure>> remoteRequest(Admission admission);
  // From an accepted request until its result is back on the main thread.
  virtual bool running() const { return running_; }
  // The latest completed local run's report and duration in seconds.
  virtual std::optional<DismissReport> lastReport() const { return lastReport_; }
  virtual std::optional<double> lastDuration() const { return lastDuration_; }
  // Returns once no run is in flight, looking again every `finishStep`.
  // There is no limit: it waits for the slowest run.
  virtual QCoro::Task<> finish();
  // Refuses every later request; a run in flight goes on (a local run's
  // result is then dropped, a remote run's is still returned).
  virtual void close() { closed_ = true; }
  bool closed() const { return closed_; }

  static constexpr const char* queueLabel = "com.vesk.Quorvane.notification-dismiss";
  static constexpr std::chrono::milliseconds finishStep{10};

  // This Mac's dismissal: a new NotificationDismisser over its facilities.
  static DismissReport dismissOnThisMac(const Admission& admission);

 private:
  struct TimedReport {
    DismissReport report;
    double duration = 0;
  };

  static QCoro::Task<> awaitLocalRun(std::weak_ptr<bool> alive, NotificationDismissController* self,
                                     QFuture<TimedReport> run, Completion completion);
  QFuture<DismissReport> submitRemote(Admission admission);

  const platform::Clock& clock_;
  Dismiss dismiss_;
  std::unique_ptr<platform::SerialQueue> worker_;
  bool running_ = false;
  std::optional<DismissReport> lastReport_;
  std::optional<double> lastDuration_;
  bool closed_ = false;
  // What the runs' returns to the main thread hold of the controller: gone with it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tw
