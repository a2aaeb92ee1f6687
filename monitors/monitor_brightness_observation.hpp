#pragma once

#include <cstdint>
#include <string>

namespace tw {

// One display's brightness as observing or recovering the built-in
// brightness service found it.
struct MonitorBrightnessObservation {
  std::string id;  // the display's UUID text
  uint32_t displayID = 0;
  double brightness = 0;  // 0 to 1

  friend bool operator==(const MonitorBrightnessObservation&, const MonitorBrightnessObservation&) = default;
};

}  // namespace tw
