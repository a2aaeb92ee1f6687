#pragma once

#include <chrono>

#include "base/date.hpp"
#include "platform/clock.hpp"

namespace tw {

// The diagnostics read time through the Mac's clock, so that elapsed times and
// dates follow the simulated Mac's offsets like every other process's do.

// Uptime in seconds: the system-wide monotonic clock of every elapsed time.
inline double diagnosticUptime() {
  return std::chrono::duration<double>(platform::Clock::system().uptime()).count();
}

// Wall-clock seconds since 1970-01-01 00:00:00 UTC.
inline double diagnosticUnixNow() {
  return std::chrono::duration<double>(platform::Clock::system().wallNow()).count();
}

// The wall-clock date now.
inline Date diagnosticNow() { return Date::fromUnixSeconds(diagnosticUnixNow()); }

}  // namespace tw
