#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"

namespace tw {

enum class MonitorBrightnessMethod { native, ddc, software, unavailable };

// "native", "ddc", "software" or "unavailable".
std::string_view rawValue(MonitorBrightnessMethod method);

// What monitor control reads of one display.
struct MonitorControlState {
  std::string name;
  uint32_t displayID = 0;
  double brightness = 0;
  MonitorBrightnessMethod method = MonitorBrightnessMethod::unavailable;
  std::optional<double> volume;  // none: the display has no volume
};

// Access to the displays' brightness and volume controls.
class MonitorHardware {
 public:
  virtual ~MonitorHardware() = default;
  // The displays that monitor control addresses.
  virtual std::vector<uint32_t> displays() = 0;
  // The current state of each display given, in order.
  virtual QCoro::Task<Expected<std::vector<MonitorControlState>, QuorvaneError>> read(std::vector<uint32_t> displays) = 0;
  // Releases the hardware access.
  virtual QCoro::Task<> close() = 0;
};

// The one-shot report of every display's controls: a pretty-printed JSON
// array of objects with the keys "brightness", "displayID", "method", "name"
// and "volume" (null without volume), in the order of the states.
Expected<std::string, QuorvaneError> monitorControlsReport(const std::vector<MonitorControlState>& states);

}  // namespace tw
