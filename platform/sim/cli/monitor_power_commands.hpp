#pragma once

#include "platform/sim/cli/commands.hpp"

namespace tw::platform::sim {

// monitor power <display> on|standby|off: the monitor's own power button,
// which sets its power mode (VCP 0xD6) to 1, 2 or 4.
Outcome monitorPower(const SimHome& home, const CommandArgs& args);
// monitor drops-when-asleep <display> on|off: whether the monitor leaves the
// display list while it is in standby or off.
Outcome monitorDropsWhenAsleep(const SimHome& home, const CommandArgs& args);

}  // namespace tw::platform::sim
