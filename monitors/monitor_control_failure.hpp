#pragma once

#include <optional>
#include <string>

namespace tw {

// The error of one failed control step once the hardware was touched.
struct MonitorControlFailure {
  std::string phase;    // "write": sending the value; "confirm": reading back what the display applied
  std::string message;  // the Korean message shown to the user
  std::optional<double> expected;  // the level that was written
  std::optional<double> observed;  // the level read back, when one was read
  int attempts = 1;
  bool retryableWrite = false;  // a failed write that may be tried again

  const std::string& description() const { return message; }

  friend bool operator==(const MonitorControlFailure&, const MonitorControlFailure&) = default;
};

}  // namespace tw
