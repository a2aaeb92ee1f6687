#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "base/quorvane_error.hpp"
#include "monitors/monitor_brightness_method.hpp"

namespace tw {

// The control row of one display. Rows, intents and HUD values are matched
// by `id`. Equality compares every field exactly, `brightness` included:
// tolerances belong to the operations that name them.
struct MonitorControlState {
  std::string id;  // the display's UUID text
  uint32_t displayID = 0;
  std::string name;  // the display's own localized name
  bool builtIn = false;
  double brightness = 0;  // 0 to 1
  MonitorBrightnessMethod method = MonitorBrightnessMethod::unavailable;
  std::optional<double> volume;      // 0 to 1; none: the display offers no volume control
  std::optional<std::string> title;  // taken from the arrangement, when one is known

  const std::string& displayTitle() const { return title ? *title : name; }

  friend bool operator==(const MonitorControlState&, const MonitorControlState&) = default;
};

// The row as the native control dispatcher's monitor read carries it: the
// keys "id", "displayID", "name", "builtIn", "brightness", "method" and
// "volume" (null when absent), in that order; never the title. Refuses a
// level that JSON cannot carry.
Expected<json::Json, QuorvaneError> monitorControlEntry(const MonitorControlState& row);

// The report of `--read-monitor-controls`: a pretty-printed array with one
// object per row, keys sorted ("brightness", "displayID", "method", "name",
// "volume", null when absent); never the id, the built-in flag or the title.
// Refuses a level that JSON cannot carry.
Expected<std::string, QuorvaneError> monitorControlsReport(const std::vector<MonitorControlState>& rows);

}  // namespace tw
