#pragma once

#include <optional>

#include "base/json_coding.hpp"
#include "platform/hid_devices.hpp"
#include "platform/sim/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's HID devices: input.json's "hidDevices". A manager
// registers itself in "hidManagers" with a datagram socket on which the
// simulated system sends input values of the devices it opened, arrivals
// and removals (`tarnwick-sim hid device add|remove`, `input ...`); they
// reach the callbacks on the main thread. Faults: "api:hid.open".
class SimHidDevices final : public HidDevices {
 public:
  explicit SimHidDevices(std::optional<SimHome> home) : home_(std::move(home)) {}
  ListenAccess listenAccess(const std::string& bundleID) override;
  std::unique_ptr<HidManager> createManager() override;

 private:
  std::optional<SimHome> home_;
};

HidDeviceProperties hidDeviceFrom(const json::Json& device);

}  // namespace tw::platform::sim
