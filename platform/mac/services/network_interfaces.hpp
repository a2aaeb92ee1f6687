#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

// One address of a network interface, with the interface's flag word as the
// system reports it for that address (bit 0x1: the interface is up).
struct InterfaceAddress {
  std::string name;
  uint32_t flags = 0;

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// The system's list of network interface addresses. Callable from any
// thread.
class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;

  // Every address of every interface; an interface with several addresses
  // is listed once per address. Nothing when the enumeration fails.
  virtual std::optional<std::vector<InterfaceAddress>> addresses() const = 0;

  // The interfaces of this process's Mac: the simulated Mac of $HOME.
  static const NetworkInterfaces& system();
};

}  // namespace tw::platform
