#pragma once

#include <chrono>

namespace tw {

// Monotonic seconds (CLOCK_MONOTONIC), the clock of every elapsed time the
// diagnostics record.
inline double diagnosticUptime() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wall-clock seconds since 1970-01-01 00:00:00 UTC.
inline double diagnosticUnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Wall-clock seconds since 2001-01-01 00:00:00 UTC, the date form of data files.
inline double diagnosticNow() { return diagnosticUnixNow() - 978307200; }

}  // namespace tw
