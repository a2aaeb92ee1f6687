#pragma once

#include <optional>

#include "platform/mac/displays/built_in_brightness.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The built-in brightness service of a simulated Mac: the level of each
// online display whose panel in panels.json has "builtInBrightness". The
// entry points are those mac.json's "frameworks.displayServices" offers.
// Every call first consults the faults staged under
// "api:builtInBrightness.get" or ".set" (a rule may name the display by
// "number" or "uuid"): a failing rule fails the call, and a rule's "value" (a
// number) is the level `get` answers. A level outside 0 to 1 is refused.
// Every set is one transaction of the Mac, so several threads and processes
// may call at once.
class SimBuiltInBrightness final : public BuiltInBrightness {
 public:
  explicit SimBuiltInBrightness(std::optional<SimHome> home) : home_(std::move(home)) {}

  bool loaded(std::string_view symbol) const override;
  Reading get(uint32_t display) const override;
  int32_t set(uint32_t display, float level) override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
