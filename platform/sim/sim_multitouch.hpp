#pragma once

#include <optional>

#include "platform/multitouch.hpp"
#include "platform/sim/sim_home.hpp"

namespace tw::platform::sim {

// The simulated Mac's trackpads: input.json's "multitouch"."devices"
// (address, registryID, transport, product, virtual, startStatus). The
// framework is there only while that list is not empty. Starting a device
// answers its "startStatus".
class SimMultitouch final : public Multitouch {
 public:
  explicit SimMultitouch(std::optional<SimHome> home) : home_(std::move(home)) {}
  bool available() override;
  std::vector<MultitouchDevice> devices() override;
  int32_t start(uint64_t device, PathCallback callback) override;
  void stop(uint64_t device) override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
