#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/mac/displays/display_configuration.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The display configuration of a simulated Mac. Staged steps stay in this
// object until the configuration completes; the completion applies mirroring,
// then modes, then origins to displays.json in one transaction, settles the
// arrangement as the system does, and, when permanent, stores every display's
// state under "permanent" and the completion under "lastCompletion".
//
// Every call first consults the Mac's faults under "api:displays.<call>"
// (begin, configureOrigin, configureMode, configureMirror, cancel, complete);
// the configure calls match on the display's "number" and "uuid". A "status"
// is what the call answers, with nothing staged or applied. The completion
// also knows the effect {"shift": {"uuid": U, "dx": DX, "dy": DY}}, given
// directly or inside "value": after settling, the system moves display U by
// (DX, DY) and settles again, as when macOS places a display elsewhere than
// asked.
class SimDisplayConfiguration final : public DisplayConfiguration {
 public:
  SimDisplayConfiguration(std::optional<SimHome> home, const Clock& clock) : home_(std::move(home)), clock_(clock) {}

  Expected<DisplayConfigurationHandle, int32_t> begin() override;
  int32_t configureOrigin(DisplayConfigurationHandle configuration, uint32_t number, int32_t x, int32_t y) override;
  int32_t configureMode(DisplayConfigurationHandle configuration, uint32_t number, const DisplayMode& mode) override;
  int32_t configureMirror(DisplayConfigurationHandle configuration, uint32_t number,
                          std::optional<uint32_t> source) override;
  void cancel(DisplayConfigurationHandle configuration) override;
  int32_t complete(DisplayConfigurationHandle configuration, ConfigureOption option) override;

  // One staged change, in the order the caller staged it.
  struct Step {
    enum class Kind { origin, mode, mirror } kind;
    uint32_t number = 0;
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modeID = 0;
    std::optional<uint32_t> source;
  };

 private:
  int32_t stage(DisplayConfigurationHandle configuration, const char* call, Step step);

  std::optional<SimHome> home_;
  const Clock& clock_;
  std::mutex mutex_;
  uint64_t lastID_ = 0;
  std::map<uint64_t, std::vector<Step>> staged_;
};

}  // namespace tw::platform::sim
