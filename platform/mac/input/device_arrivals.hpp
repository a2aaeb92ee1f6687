#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tw::platform {

// Notices of HID devices attached to this Mac, for code that must react to a
// new keyboard. A watch reports arrivals only: the devices present when it
// is registered are drained at once and never reported.
class DeviceArrivals {
 public:
  // One registration; destroying it ends its notices, and no call of its
  // callback comes after that.
  class Watch {
   public:
    virtual ~Watch() = default;
  };

  virtual ~DeviceArrivals() = default;

  // Registers for the arrival of any HID device. `arrived` runs on the main
  // thread with the number of devices that arrived together. None when the
  // registration fails. Fault: "api:deviceArrivals.watch".
  virtual std::unique_ptr<Watch> watch(std::function<void(size_t count)> arrived) = 0;

  // The devices of this process's Mac: the simulated Mac of $HOME at the
  // time of each `watch`.
  static DeviceArrivals& system();
};

}  // namespace tw::platform
