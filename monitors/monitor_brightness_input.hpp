#pragma once

#include <cstdint>

namespace tw {

// One user input that starts a brightness change.
struct MonitorBrightnessInput {
  uint64_t ticket = 0;   // the display's input revision handed out for this input
  double startedAt = 0;  // uptime seconds when the input arrived
  friend bool operator==(const MonitorBrightnessInput&, const MonitorBrightnessInput&) = default;
};

}  // namespace tw
