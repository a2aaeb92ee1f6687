#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/mac/apps/window_server.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The windows a process of the system itself shows: it publishes its
// top-level windows in `ax/process-<pid>.json`, in the tree form of the
// stub applications (`windows`, each window an element), and removes the
// file when it ends. The simulated Accessibility reads and sets them as it
// does a stub's, and the hit test finds them after every stub's windows.

// One published top-level window: a standard window with a close button,
// whose position other processes may set.
using PublishedWindow = ServedWindow;

// The element of the tree form that stands for `window` (its id is
// "window-<number>", its close button's "window-<number>-close").
json::Json publishedWindowElement(const PublishedWindow& window);

// "ax/process-<pid>".
std::string processWindowsFacility(pid_t pid);

// Whether the process has published windows.
bool publishesWindows(const SimHome& home, pid_t pid);

// The processes with published windows, by pid.
std::vector<pid_t> windowPublishers(const SimHome& home);

// Replaces the process's published windows (a transaction of its own).
Expected<void> publishWindows(const SimHome& home, pid_t pid, json::Json windows);

// Removes the process's published windows; nothing to do when there are none.
Expected<void> withdrawWindows(const SimHome& home, pid_t pid);

// What the window server does with a move of the process's windows made
// through "AXPosition": shift it by a distance, refuse it, or take it as
// asked.
struct WindowQuirk {
  enum class Kind { none, adjust, refuse };
  Kind kind = Kind::none;
  double dx = 0;
  double dy = 0;
};
Expected<void> setWindowQuirk(const SimHome& home, pid_t pid, const WindowQuirk& quirk);

}  // namespace tw::platform::sim
