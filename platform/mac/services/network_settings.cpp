#include "platform/mac/services/network_settings.hpp"

#include "platform/sim/services/sim_network_settings.hpp"

namespace tw::platform {
namespace {

// HOME is looked up at each call, as the file is read at each call: a
// process that moves to another Mac reads that Mac's settings from then on.
class ThisMacNetworkSettings final : public NetworkSettings {
 public:
  Expected<QNetworkProxy> proxy() const override {
    return sim::SimNetworkSettings(sim::SimHome::ofThisProcess()).proxy();
  }
  Expected<QSslConfiguration> tls() const override {
    return sim::SimNetworkSettings(sim::SimHome::ofThisProcess()).tls();
  }
};

}  // namespace

const NetworkSettings& NetworkSettings::system() {
  static const ThisMacNetworkSettings settings;
  return settings;
}

}  // namespace tw::platform
