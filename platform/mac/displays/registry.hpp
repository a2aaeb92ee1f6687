#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/mac/displays/displays.hpp"

namespace tw::platform {

// The system registry's display services, looked up by class over every
// display and every other entry the registry holds.
class Registry {
 public:
  virtual ~Registry() = default;

  // Every service of `serviceClass`, in registry order, each with its
  // properties; none when the lookup itself fails.
  virtual std::optional<std::vector<RegistryService>> services(const std::string& serviceClass) const = 0;

  // The registry of this process's Mac.
  static const Registry& system();
};

}  // namespace tw::platform
