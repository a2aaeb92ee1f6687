#pragma once

#include <optional>

#include "base/json_coding.hpp"
#include "platform/mac/services/network_interfaces.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The network interfaces of a simulated Mac: network.json,
// {"interfaces": [{"name", "addresses": [{"family", "flags"}]}],
// "enumerationFails"}. Linux never lists the wireless link "awdl0" the Mac
// has, so this file is the only source of it. A Mac made before the file
// existed has the first document: "awdl0" up with one address. The call
// consults the fault "api:network.addresses" first; a failing rule, a
// document whose "enumerationFails" is true or one that cannot be read make
// the enumeration fail. Without a Mac nothing is listed.
class SimNetworkInterfaces final : public NetworkInterfaces {
 public:
  explicit SimNetworkInterfaces(std::optional<SimHome> home) : home_(std::move(home)) {}

  std::optional<std::vector<InterfaceAddress>> addresses() const override;

 private:
  std::optional<SimHome> home_;
};

// The flag word of a Mac's "awdl0" while it is up: up, broadcast, running,
// simplex and multicast, as the system reports it.
inline constexpr uint32_t kAwdlUpFlags = 34915;

// network.json in its first form: "awdl0" up with one IPv6 address.
json::Json initialNetworkDocument();

}  // namespace tw::platform::sim
