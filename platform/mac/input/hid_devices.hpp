#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mac/security/permissions.hpp"

namespace tw::platform {

// The registry properties of one HID device that the Parts read.
struct HidDeviceProperties {
  std::string registryID;  // the registry entry identifier as decimal text
  std::optional<std::string> transport;  // "Transport"
  std::optional<std::string> product;    // "Product"
  std::optional<int64_t> virtualDevice;  // "HIDVirtualDevice", when it is a number
};

// One input value of an opened device. `timestamp` is host absolute time
// (nanoseconds of the Mac's uptime).
struct HidInputValue {
  std::string registryID;
  uint32_t page = 0;
  uint32_t usage = 0;
  int64_t value = 0;
  bool relative = false;
  uint64_t timestamp = 0;
};

// A HID manager opened with the option for independent devices, matching
// pointers, mice, keyboards and touch pads. Its callbacks arrive on the main
// thread, as queued calls.
class HidManager {
 public:
  struct Callbacks {
    std::function<void(const HidDeviceProperties& device)> matched;
    std::function<void(const std::string& registryID)> removed;
    std::function<void(const HidInputValue& value)> input;
  };

  virtual ~HidManager() = default;
  // Registers the callbacks, schedules the manager on the main thread and
  // opens it: 0 or the system's return code.
  virtual int32_t open(Callbacks callbacks) = 0;
  // The devices the manager has now.
  virtual std::vector<HidDeviceProperties> devices() = 0;
  // Opens one device for its input values: 0 or the return code.
  virtual int32_t openDevice(const std::string& registryID) = 0;
  virtual void closeDevice(const std::string& registryID) = 0;
  // Unschedules and closes the manager; no callback comes after it.
  virtual void close() = 0;
};

// The HID devices of this Mac. Faults: "api:hid.open" (the manager's open status),
// per device the device's own "openStatus" in input.json.
class HidDevices {
 public:
  virtual ~HidDevices() = default;
  // The Input Monitoring grant of the application `bundleID`.
  virtual ListenAccess listenAccess(const std::string& bundleID) = 0;
  virtual std::unique_ptr<HidManager> createManager() = 0;

  // The devices of this process's Mac: the simulated Mac of $HOME.
  static HidDevices& system();
};

}  // namespace tw::platform
