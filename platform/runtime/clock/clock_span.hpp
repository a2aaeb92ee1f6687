#pragma once

#include <algorithm>
#include <chrono>

#include "platform/runtime/clock/clock.hpp"

namespace tw::platform {

// A time limit given in seconds as a span of the clock: a negative or
// undefined limit is none at all, and anything beyond a year is as good as no
// limit and is held to a year, so that adding it to a deadline never
// overflows.
inline Clock::Nanoseconds spanOfSeconds(double seconds) {
  if (!(seconds > 0)) return Clock::Nanoseconds(0);
  const double capped = std::min(seconds, 86400.0 * 365);
  return std::chrono::duration_cast<Clock::Nanoseconds>(std::chrono::duration<double>(capped));
}

}  // namespace tw::platform
