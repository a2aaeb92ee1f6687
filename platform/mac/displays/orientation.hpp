#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/clock/clock.hpp"

namespace tw::platform {

// Turning one display through the display system's private orientation
// call. The statuses are the system's error numbers, in the order they are
// decided: 22 for a bad argument, 2 when the framework cannot be loaded, 45
// when it lacks the call, 19 when the display number's UUID is not the one
// given (or the display is gone), 1 when the admission refused, 60 when the
// rotation did not show within 8 s of uptime, 5 when the system raised, 0 once
// the display reports the asked rotation.
class Orientation {
 public:
  static constexpr int32_t applied = 0;
  static constexpr int32_t refused = 1;
  static constexpr int32_t noFramework = 2;
  static constexpr int32_t systemRaised = 5;
  static constexpr int32_t noSuchDisplay = 19;
  static constexpr int32_t badArgument = 22;
  static constexpr int32_t unsupported = 45;
  static constexpr int32_t timedOut = 60;

  static constexpr Clock::Nanoseconds settleLimit = std::chrono::seconds(8);
  static constexpr Clock::Nanoseconds pollInterval = std::chrono::milliseconds(10);

  // Runs right before anything changes; a non-zero answer refuses.
  using Admission = std::function<int32_t()>;

  virtual ~Orientation() = default;

  // `uuid` is compared ignoring letter case. Blocks while it waits for the
  // display to report the rotation.
  virtual int32_t setOrientation(uint32_t number, const std::string& uuid, int32_t degrees,
                                 const Admission& admission) = 0;

  // The orientation call of this process's Mac (the simulated Mac of $HOME),
  // waiting on the system clock.
  static std::unique_ptr<Orientation> system();
};

// The wait after the change: reads the display's rotation every
// `Orientation::pollInterval` (through `pause`) until it equals `degrees`
// (applied) or the clock's uptime reaches 8 s after the start (timed out).
// `rotation` answers none while the display cannot be read.
int32_t waitForOrientation(const std::function<std::optional<int32_t>()>& rotation, int32_t degrees,
                           const Clock& clock, const std::function<void()>& pause);

}  // namespace tw::platform
