#pragma once

#include <optional>

#include "platform/mac/input/global_event_monitors.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// Global mouse-down monitors of the simulated Mac: each is a registration in
// input.json's "globalMonitors" with its mask and a datagram socket on which
// `tarnwick-sim input click` delivers the mouse-downs it gives the system,
// with their uptime timestamp; they reach the handler on the main thread.
// None without the Mac's folder.
class SimGlobalEventMonitors final : public GlobalEventMonitors {
 public:
  explicit SimGlobalEventMonitors(std::optional<SimHome> home) : home_(std::move(home)) {}
  std::unique_ptr<GlobalEventMonitor> add(uint64_t mask, Handler handler) override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
