#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "monitors/monitor_control_state.hpp"

namespace tw {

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

}  // namespace tw
