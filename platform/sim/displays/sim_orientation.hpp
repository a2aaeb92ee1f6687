#pragma once

#include <functional>
#include <optional>

#include "platform/mac/displays/orientation.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The orientation call of a simulated Mac. The change rewrites the display's
// `rotation` in displays.json in one transaction, settled like any change of
// the desktop's shape. Staged faults under "api:orientation.set" (matched on
// "number" and "uuid"): a "status" is what the call answers before anything
// changes ("absent" reads as the framework missing); a "value" of
// {"applied": false} leaves the rotation unchanged, so the wait runs out; and
// {"shift": N} also switches display N to its next mode of another size, as
// the real system sometimes does to a neighbour.
class SimOrientation final : public Orientation {
 public:
  // `pause` is the wait between two readings: 10 ms of real time by default.
  SimOrientation(std::optional<SimHome> home, const Clock& clock, std::function<void()> pause = {});

  int32_t setOrientation(uint32_t number, const std::string& uuid, int32_t degrees,
                         const Admission& admission) override;

 private:
  std::optional<int32_t> rotationOf(uint32_t number) const;

  std::optional<SimHome> home_;
  const Clock& clock_;
  std::function<void()> pause_;
};

}  // namespace tw::platform::sim
