#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "monitors/monitor_control_state.hpp"
#include "monitors/monitor_error.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The status menu's monitor controls as the dispatcher reaches them. The
// menu lives in the application above the dispatcher, so its owners make
// this from the real menu (passing its failures through `remoteError`) and
// tests script it. Used on the main thread.
struct ControlStatusMenu {
  // Called before the display changes; a failure aborts the write.
  using Admission = std::function<Expected<void, RemoteError>()>;

  // Every display's controls; busy while the menu is closed or a write of its
  // own is pending.
  std::function<QCoro::Task<Expected<std::vector<MonitorControlState>, RemoteError>>()> remoteRead;
  // Sets the brightness (with `volume`, the speaker volume) of the display
  // `uuid` from `expected` to `desired` and gives the level read back.
  std::function<QCoro::Task<Expected<double, RemoteError>>(std::string uuid, double expected, double desired,
                                                           bool volume, Admission admission)>
      remoteWrite;

  // A failure of the menu as the dispatcher reports it: its remote code (the
  // menu's busy) unchanged, an admission's own failure as the admission
  // raised it, anything else indeterminate.
  static RemoteError remoteError(const MonitorError& error);
  // The admission in the menu's terms: its failure travels through the menu
  // untouched, for `remoteError` to give back.
  static std::function<Expected<void, MonitorError>()> monitorAdmission(Admission admission);
};

// The notification dismissal controller as the dispatcher reaches it, made
// by the dispatcher's owners from the real controller. Used on the main
// thread.
struct ControlNotifications {
  // What the dispatcher reads of a dismissal run's report.
  struct Report {
    bool succeeded = false;
    int64_t dismissedCount = 0;
  };
  // Asked before the dismissal pass and again after it, on the controller's
  // own queue: false turns the report into a failure.
  using Admission = std::function<bool()>;

  // One dismissal pass; busy while the controller is closed or dismissing.
  std::function<QCoro::Task<Expected<Report, RemoteError>>(Admission admission)> remoteRequest;
};

}  // namespace tw
