#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tw::platform {

// Every reading of time goes through a Clock, so that the simulated Mac can
// move time for all of its processes at once and tests can inject their own.
//
// - wall time: nanoseconds since the Unix epoch;
// - uptime: the one system-wide monotonic clock (CLOCK_MONOTONIC plus the
//   Mac's offset), so that uptimes written by one process mean the same in
//   every other; it never goes backwards and is the clock for deadlines;
// - continuous time: like uptime, but it also counts time spent asleep.
class Clock {
 public:
  using Nanoseconds = std::chrono::nanoseconds;

  virtual ~Clock() = default;
  virtual Nanoseconds wallNow() const = 0;
  virtual Nanoseconds uptime() const = 0;
  virtual Nanoseconds continuous() const = 0;

  // Sleepers on a clock that can jump (a test's clock, moved by hand) are
  // told at once, so nobody waits in real time for a deadline that has
  // passed. `wake` may be called from any thread; it must not call back into
  // the clock. Clocks that move only with real time call nobody: their
  // sleepers re-check on their own. The id 0 means "not registered".
  using Waker = std::function<void()>;
  virtual uint64_t addWaker(Waker wake) const {
    (void)wake;
    return 0;
  }
  // Once this returns, `wake` of `id` is not running and is never called again.
  virtual void removeWaker(uint64_t id) const { (void)id; }

  // The clock of this process's Mac: the real clocks plus the offsets the
  // simulated Mac of $HOME keeps (none when it has no simulated Mac).
  static const Clock& system();
};

}  // namespace tw::platform
