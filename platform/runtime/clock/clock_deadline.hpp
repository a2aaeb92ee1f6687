#pragma once

#include "platform/runtime/clock/clock.hpp"

namespace tw::platform {

// A time limit on both of a clock's scales: it has passed once either the
// wall clock or the uptime reaches its bound, so that neither a step of the
// wall clock nor a sleep of the Mac stretches it.
struct ClockDeadline {
  Clock::Nanoseconds wall{};
  Clock::Nanoseconds uptime{};

  static ClockDeadline after(const Clock& clock, Clock::Nanoseconds span) {
    return {clock.wallNow() + span, clock.uptime() + span};
  }
  bool passed(const Clock& clock) const { return clock.wallNow() >= wall || clock.uptime() >= uptime; }
};

}  // namespace tw::platform
