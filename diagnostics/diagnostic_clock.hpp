#pragma once

#include <chrono>

#include "base/date.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw {

// The diagnostics read time through the Mac's clock, so that elapsed times and
// dates follow the simulated Mac's offsets like every other process's do. A
// diagnostic that follows a caller's work reads the caller's clock (the `...Of`
// forms), so that its times agree with the caller's own under a test clock too.

// Uptime in seconds: the system-wide monotonic clock of every elapsed time.
inline double diagnosticUptimeOf(const platform::Clock& clock) {
  return std::chrono::duration<double>(clock.uptime()).count();
}
inline double diagnosticUptime() { return diagnosticUptimeOf(platform::Clock::system()); }

// Wall-clock seconds since 1970-01-01 00:00:00 UTC.
inline double diagnosticUnixNowOf(const platform::Clock& clock) {
  return std::chrono::duration<double>(clock.wallNow()).count();
}
inline double diagnosticUnixNow() { return diagnosticUnixNowOf(platform::Clock::system()); }

// The wall-clock date now.
inline Date diagnosticNowOf(const platform::Clock& clock) { return Date::fromUnixSeconds(diagnosticUnixNowOf(clock)); }
inline Date diagnosticNow() { return diagnosticNowOf(platform::Clock::system()); }

}  // namespace tw
