#pragma once

#include "platform/mac/displays/core_display.hpp"
#include "platform/mac/displays/registry.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The registry of a simulated Mac: the services of each display of
// displays.json ("registry", by class) and then its "extraRegistry" entries
// ({"class": <class>, "properties": <typed dictionary>}), read at every
// lookup. Fault "api:registry.services", matched on "class", fails a lookup.
class SimRegistry final : public Registry {
 public:
  explicit SimRegistry(SimHome home) : home_(std::move(home)) {}
  std::optional<std::vector<RegistryService>> services(const std::string& serviceClass) const override;

 private:
  SimHome home_;
};

// The display library of a simulated Mac: a display's "coreDisplayVirtual"
// under "kCGDisplayIsVirtualDevice", or an empty dictionary when it is null.
class SimCoreDisplay final : public CoreDisplay {
 public:
  explicit SimCoreDisplay(SimHome home) : home_(std::move(home)) {}
  std::optional<nlohmann::ordered_json> infoDictionary(uint32_t display) const override;

  // Whether the Mac has the library (mac.json "frameworks.coreDisplay").
  static bool present(const SimHome& home);

 private:
  SimHome home_;
};

}  // namespace tw::platform::sim
