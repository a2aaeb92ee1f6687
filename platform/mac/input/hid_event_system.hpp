#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::platform {

// One service client of the HID event system, as a copy of the service list
// hands it out. It names the same service for as long as that service exists;
// calls on a service that has gone answer as for a service without values.
struct HidServiceClient {
  uint64_t handle = 0;
  friend bool operator==(const HidServiceClient&, const HidServiceClient&) = default;
};

// The HID event system's client functions: the services of this Mac's input
// devices and their properties, such as the keyboards' "UserKeyMapping".
// Property values and registry identifiers are the simulated Mac's typed
// values ({"uint": 5}, {"array": [{"dict": {...}}]}, {"string": "x"}), so a
// caller sees exactly the kinds the system hands out and must check them.
// Callable from any thread; every write is one change of the Mac, seen at once
// by every process. Faults: "api:hid.services" (the copy of the list fails).
class HidEventSystem {
 public:
  using Value = nlohmann::ordered_json;

  virtual ~HidEventSystem() = default;

  // Whether the system library offers every client function and a client can
  // be made; false when the Mac's IOKit is missing.
  virtual bool api() = 0;
  // The service clients, in the system's order; none when the copy fails.
  virtual std::optional<std::vector<HidServiceClient>> services() = 0;
  virtual bool conformsTo(const HidServiceClient& service, uint32_t usagePage, uint32_t usage) = 0;
  // The property's value; none when the service has no value for it.
  virtual std::optional<Value> copyProperty(const HidServiceClient& service, const std::string& name) = 0;
  // Whether the service reported the write as done (which need not mean it
  // took effect: read the property again to know).
  virtual bool setProperty(const HidServiceClient& service, const std::string& name, const Value& value) = 0;
  // The service's registry identifier as the system hands it out (a number
  // object as a rule); none when it has none.
  virtual std::optional<Value> registryID(const HidServiceClient& service) = 0;

  // The event system of this process's Mac: the simulated Mac of $HOME.
  static HidEventSystem& system();
};

}  // namespace tw::platform
