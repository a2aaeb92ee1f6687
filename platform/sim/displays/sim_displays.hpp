#pragma once

#include "platform/mac/displays/displays.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The display list of a simulated Mac, read from its displays.json at every
// call. An unreadable file answers status 1000 and no displays. Each call
// first consults the Mac's staged faults under "api:displays.<call>" (online,
// active, facts, modes, currentMode, registry), so a test can make any read
// fail.
class SimDisplays final : public Displays {
 public:
  explicit SimDisplays(SimHome home) : home_(std::move(home)) {}

  using Displays::online;
  DisplayListing online() const override;
  DisplayListing active() const override;
  std::optional<DisplayFacts> facts(uint32_t number) const override;
  std::vector<DisplayMode> modes(uint32_t number, bool includeLowResolutionDuplicates) const override;
  std::optional<DisplayMode> currentMode(uint32_t number) const override;
  std::vector<RegistryService> registry(uint32_t number) const override;
  // From each display's "screen.numberKey": "uint" (the default), "absent"
  // or "string" (the number as text). Fault "api:displays.screens".
  std::vector<ScreenEntry> screens() const override;
  // input.json's "pointer", flipped with the main display's height.
  std::optional<ScreenPoint> pointer() const override;

 private:
  SimHome home_;
};

}  // namespace tw::platform::sim
