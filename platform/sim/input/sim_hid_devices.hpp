#pragma once

#include <optional>

#include "base/json_coding.hpp"
#include "platform/mac/input/device_arrivals.hpp"
#include "platform/mac/input/hid_devices.hpp"
#include "platform/sim/state/sim_home.hpp"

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

// Device arrivals of the simulated Mac: a watch registers in input.json's
// "deviceArrivals" with a datagram socket, on which `tarnwick-sim hid device
// add` announces each new device; the datagrams waiting together make one
// batch. Without a home, the Mac of $HOME at each `watch`. Faults:
// "api:deviceArrivals.watch".
class SimDeviceArrivals final : public DeviceArrivals {
 public:
  explicit SimDeviceArrivals(std::optional<SimHome> home) : home_(std::move(home)) {}
  std::unique_ptr<Watch> watch(std::function<void(size_t count)> arrived) override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
