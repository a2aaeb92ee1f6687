#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "connection_menu/display_connection_entry.hpp"
#include "connection_menu/display_connection_failure.hpp"
#include "connection_menu/displays_pane.hpp"

namespace tw::platform {
class SerialQueue;
}

namespace tw {

// Reads and drives the device-connection menu of System Settings' Displays
// pane through the Accessibility interface: lists its rows and presses one
// to connect or disconnect a device, then confirms that its check mark
// changed. Every operation runs its blocking work as one job on the
// process-wide connection-menu queue, so the main thread never waits for
// System Settings; a caller on the main thread awaits the job.
class DisplayConnectionAccessibility {
 public:
  using Failure = DisplayConnectionFailure;
  using Entries = std::vector<DisplayConnectionEntry>;

  // What the driver uses of the system beyond the pane's own needs.
  struct Dependencies {
    DisplaysPaneSystem pane = DisplaysPaneSystem::standard();
    // Whether this process may use Accessibility (asked without a prompt).
    std::function<bool()> trusted;
    // This Mac's AWDL state, read afresh before every press.
    std::function<std::optional<bool>()> awdlEnabled;
  };

  // `bundleID` names this process for the trust check.
  DisplayConnectionAccessibility(bool launchSettingsIfNeeded, const std::string& bundleID);
  DisplayConnectionAccessibility(bool launchSettingsIfNeeded, Dependencies dependencies);

  // The confirmation time limit of `toggle`.
  double timeout = 8.0;
  bool launchSettingsIfNeeded = false;

  // The menu's rows, `enabled` decided by the eligibility rules.
  QCoro::Task<Expected<Entries, Failure>> read() const;
  // A snapshot of System Settings for diagnostics: {"running": false}, or
  // "running", "pid", "active", "hidden", "windowCount",
  // "minimizedWindowCount", "windowTitles" and "displayPageAvailable".
  QCoro::Task<Expected<json::Json, Failure>> settingsState() const;
  // Presses the entry's row and confirms the change; `onRequest` runs on the
  // main thread once the press was made. Completes also when nothing had to
  // be pressed.
  QCoro::Task<Expected<void, Failure>> toggle(DisplayConnectionEntry entry, std::function<void()> onRequest) const;

  // The same work, blocking the calling thread (the queue's jobs).
  Expected<Entries, Failure> readNow() const;
  Expected<json::Json, Failure> settingsStateNow() const;
  Expected<void, Failure> toggleNow(const DisplayConnectionEntry& entry, const std::function<void()>& onRequest) const;

  // The one queue of every driver of the process, made on first use.
  static platform::SerialQueue& queue();

 private:
  Dependencies dependencies_;
};

}  // namespace tw
