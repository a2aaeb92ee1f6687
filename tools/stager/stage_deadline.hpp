#pragma once

#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/clock_deadline.hpp"

namespace tw {

// The one time limit of a staging run, read through the Mac's clock on both
// of its scales. Long steps check it before each piece of work, so a run
// that has run out of time stops at the next entry, folder, link or read.
struct StageDeadline {
  const platform::Clock& clock;
  platform::ClockDeadline at;

  static constexpr const char* expiredText = "stage operation canceled or timed out";

  static StageDeadline after(const platform::Clock& clock, platform::Clock::Nanoseconds span) {
    return {clock, platform::ClockDeadline::after(clock, span)};
  }
  bool passed() const { return at.passed(clock); }
  Expected<void> check() const {
    if (passed()) return Unexpected(std::string(expiredText));
    return {};
  }
};

}  // namespace tw
