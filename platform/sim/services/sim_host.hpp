#pragma once

#include <optional>

#include "platform/mac/services/host.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The host facts of a simulated Mac, read from its mac.json at every call.
// The boot session is mac.json's "bootSession" when it is a text (a test
// stages a restart by changing it), else the kernel's boot identifier.
class SimHost final : public Host {
 public:
  // The longest system build and version texts the Mac answers with.
  static constexpr size_t maximumOSBuild = 255;

  explicit SimHost(std::optional<SimHome> home) : home_(std::move(home)) {}

  std::optional<std::string> bootSession() const override;
  // mac.json's "platformUUID" when it is a text; null means the Mac has none.
  std::optional<std::string> platformUUID() const override;
  // mac.json's "osBuild" when it is a text of 1 to 255 bytes.
  std::optional<std::string> osBuild() const override;
  // mac.json's "osVersion" when it is a text of 1 to 255 bytes.
  std::optional<std::string> osVersion() const override;
  // mac.json's "macName" (null: none) and "hostName" (else "localhost").
  std::optional<std::string> localizedName() const override;
  std::string hostName() const override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
