#pragma once

#include <cstdint>
#include <functional>

#include "platform/runtime/clock/clock.hpp"

namespace tw {

// The clocks an enrolment reads, as functions so that a test can move them
// between two steps: the wall time in whole seconds for expiries that cross
// processes and devices, the system-wide uptime for deadlines within the
// process, and the precise wall time, read just after the uptime, with which
// an expiry is carried over to the uptime (absent: the whole seconds).
struct RemoteExternalEnrollmentClocks {
  std::function<int64_t()> now;
  std::function<double()> uptime;
  std::function<double()> wallTime;

  // The wall time and uptime of `clock`, with the precise wall time.
  static RemoteExternalEnrollmentClocks of(const platform::Clock& clock);
  // This Mac's clock, without the precise wall time.
  static RemoteExternalEnrollmentClocks system();
};

}  // namespace tw
