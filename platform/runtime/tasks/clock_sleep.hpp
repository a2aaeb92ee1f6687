#pragma once

#include <coroutine>
#include <memory>

#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw::platform {

// A coroutine's sleep until a clock's uptime reaches a deadline:
//
//   const bool reached = co_await ClockSleep::until(clock, deadline, token);
//   if (!reached) co_return;  // cancelled
//
// (awaited into a named result: GCC 12 never frees the frame of a coroutine
// that awaits inside an if, while or switch condition.)
//
// It gives true once the deadline is reached and false when `cancellation`
// was cancelled first (cancellation wins when both hold at the wake). The
// sleep re-checks the clock at least every 250 ms of real time, so an advance
// of the simulated Mac's clock by another process ends it promptly, and at
// once when the clock wakes its sleepers (a test's ManualClock). The
// coroutine resumes from the event loop of the thread that slept, never from
// inside `cancel()` or the clock's move. The clock must outlive the sleep;
// a cancelled sleep lets go of it at the cancellation.
class ClockSleep {
 public:
  static ClockSleep until(const Clock& clock, Clock::Nanoseconds deadline,
                          CancellationToken cancellation = CancellationToken());
  // The same with a deadline in the clock's continuous time, which also
  // counts the time the Mac spent asleep.
  static ClockSleep untilContinuous(const Clock& clock, Clock::Nanoseconds deadline,
                                    CancellationToken cancellation = CancellationToken());
  static ClockSleep forDuration(const Clock& clock, Clock::Nanoseconds duration,
                                CancellationToken cancellation = CancellationToken()) {
    return until(clock, clock.uptime() + duration, std::move(cancellation));
  }

  ClockSleep(ClockSleep&&) = default;
  ClockSleep& operator=(ClockSleep&&) = default;
  ~ClockSleep();

  bool await_ready() const;
  void await_suspend(std::coroutine_handle<> waiting);
  bool await_resume() const;

  // The longest real-time wait between two readings of the clock.
  static constexpr Clock::Nanoseconds recheckInterval = std::chrono::milliseconds(250);

  struct Waiter;

 private:
  explicit ClockSleep(std::shared_ptr<Waiter> waiter) : waiter_(std::move(waiter)) {}
  std::shared_ptr<Waiter> waiter_;
};

}  // namespace tw::platform
