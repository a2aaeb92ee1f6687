#pragma once

#include <cstdint>
#include <string>

#include "monitors/monitor_control_state.hpp"

namespace tw {

// What the HUD shows: one level of one display.
struct MonitorHUDValue {
  std::string id;  // the display's UUID text
  uint32_t displayID = 0;
  std::string title;
  double level = 0;
  bool volume = false;  // the level is the speaker volume, not the brightness

  // The row's volume (0 when it has none) or its brightness.
  static MonitorHUDValue of(const MonitorControlState& row, bool volume);

  // A fresh value from `row` when it is the same display and the same
  // quantity; otherwise this value unchanged, so that a change of another
  // display or of the other quantity never alters what the HUD shows.
  MonitorHUDValue updated(const MonitorControlState& row, bool volume) const;

  friend bool operator==(const MonitorHUDValue&, const MonitorHUDValue&) = default;
};

}  // namespace tw
