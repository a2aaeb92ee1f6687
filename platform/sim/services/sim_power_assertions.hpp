#pragma once

#include <optional>

#include "base/json_coding.hpp"
#include "platform/mac/services/power_assertions.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The power assertions of a simulated Mac, kept in power.json's
// "assertions" with their owner (process id and its stable start), so that
// an assertion whose process has ended is dropped at the next change. Calls
// first consult the staged faults under "api:power.createAssertion" (a rule
// may name the "type") and "api:power.releaseAssertion". Without a Mac every
// call fails.
class SimPowerAssertions final : public PowerAssertions {
 public:
  explicit SimPowerAssertions(std::optional<SimHome> home) : home_(std::move(home)) {}

  std::optional<uint32_t> create(std::string_view type, uint32_t level, std::string_view name) override;
  bool release(uint32_t id) override;

 private:
  std::optional<SimHome> home_;
};

// A power.json with the power sources, lock delay and key bag of a new Mac
// and no assertions.
json::Json initialPowerDocument();

}  // namespace tw::platform::sim
