#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/input/dismiss_report.hpp"

namespace tw {

// Closes the notifications on screen, one run at a time. This class is the
// face the application delegate holds; closing notifications is not built
// yet, so a run closes nothing and says so. Its members are virtual so that
// the real controller and tests can stand in. Main thread only.
class NotificationDismissController {
 public:
  using Completion = std::function<void(const DismissReport&)>;

  NotificationDismissController() = default;
  virtual ~NotificationDismissController() = default;
  NotificationDismissController(const NotificationDismissController&) = delete;
  NotificationDismissController& operator=(const NotificationDismissController&) = delete;

  // Starts one run unless closed or already running; `completion` receives
  // its report on the main thread.
  virtual void request(Completion completion);
  virtual bool running() const { return false; }
  virtual std::optional<DismissReport> lastReport() const { return lastReport_; }
  virtual std::optional<double> lastDuration() const { return std::nullopt; }
  // Returns when the run in progress, if any, has ended.
  virtual QCoro::Task<> finish();
  // No run starts after this.
  virtual void close() { closed_ = true; }

 protected:
  bool closed_ = false;
  std::optional<DismissReport> lastReport_;
};

}  // namespace tw
