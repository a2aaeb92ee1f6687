#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tw::platform {

// One mouse-down bound for another application, as a global monitor sees it.
struct GlobalMouseEvent {
  uint32_t type = 0;     // by the event-tap numbers (tap_event::leftMouseDown, …)
  double timestamp = 0;  // seconds of the system's uptime
};

// An installed global monitor; destroying it removes it, and no handler call
// comes after that.
class GlobalEventMonitor {
 public:
  virtual ~GlobalEventMonitor() = default;
};

// Monitors of the mouse-downs that other applications receive. They only
// watch (the event still reaches its application) and need no permission.
class GlobalEventMonitors {
 public:
  using Handler = std::function<void(const GlobalMouseEvent& event)>;

  virtual ~GlobalEventMonitors() = default;
  // Installs a monitor of the mouse-down types of `mask` (bit n: event type
  // n); `handler` runs on the main thread. None when it cannot be installed.
  virtual std::unique_ptr<GlobalEventMonitor> add(uint64_t mask, Handler handler) = 0;

  // The monitors of this process's Mac: the simulated Mac of $HOME.
  static GlobalEventMonitors& system();
};

}  // namespace tw::platform
