#pragma once

#include <optional>

#include "platform/mac/services/network_settings.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The network settings of a simulated Mac: the route that its network.json
// keeps ("httpsProxy", "addedAuthorities"; NetworkRoute), read at each call.
// Without a Mac, or on a Mac without those keys, there is no proxy and only
// the system's authorities are trusted.
class SimNetworkSettings final : public NetworkSettings {
 public:
  explicit SimNetworkSettings(std::optional<SimHome> home) : home_(std::move(home)) {}

  Expected<QNetworkProxy> proxy() const override;
  Expected<QSslConfiguration> tls() const override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
