#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// One multitouch device with the registry properties of its service.
struct MultitouchDevice {
  uint64_t address = 0;
  std::string registryID;
  std::optional<std::string> transport;
  std::optional<std::string> product;
  std::optional<int64_t> virtualDevice;
};

// The trackpads' contact paths. The framework is a private one, absent on
// this machine: only the simulated Mac offers it, and only when its
// input.json lists devices.
class Multitouch {
 public:
  // Called on the framework's own thread: the device, a path and its state
  // (0 not tracking, 1 starting in range, 2 hovering, 3 making touch,
  // 4 touching, 5 breaking touch, 6 lingering, 7 out of range).
  using PathCallback = std::function<void(uint64_t device, int path, int state)>;

  virtual ~Multitouch() = default;
  virtual bool available() = 0;
  virtual std::vector<MultitouchDevice> devices() = 0;
  // Registers the path callback for the device and starts it (mode 0): 0 or
  // the framework's status; a device that did not start calls nothing.
  virtual int32_t start(uint64_t device, PathCallback callback) = 0;
  // Unregisters the callback and stops the device.
  virtual void stop(uint64_t device) = 0;

  static Multitouch& system();
};

}  // namespace tw::platform
