#pragma once

#include <cstdint>

#include "intents/client/remote_automation_failure.hpp"
#include "platform/runtime/clock/clock.hpp"

namespace tw::RemoteAutomationIntentClient {

// The present on the two scales a deadline keeps: Unix milliseconds on the
// wall clock, and seconds of uptime. The wall clock is read first.
struct Instant {
  double wallMilliseconds = 0;
  double uptimeSeconds = 0;

  static Instant now(const platform::Clock& clock);
};

// Two independent bounds on one piece of work: work is live while the wall
// clock is before `wallEnd` and the uptime before `monoEnd`, both strictly.
// Limits only ever shrink, so neither a jump of the wall clock nor a sleep of
// the Mac lengthens a call.
struct Deadline {
  double wallStart = 0;  // Unix milliseconds
  double monoStart = 0;  // uptime seconds
  double wallEnd = 0;
  double monoEnd = 0;

  static constexpr double defaultMilliseconds = 27000;
  static constexpr double captureMilliseconds = 15000;

  // A budget of `milliseconds` starting at `now`.
  static Deadline after(double milliseconds, Instant now);

  // Shrinks the deadline to the Unix-millisecond instant `instant`; the
  // monotonic end takes the smaller of the estimates from the start and
  // from the present.
  void include(int64_t instant, Instant now);
  // Shrinks each end to the other deadline's.
  void merge(const Deadline& other);

  bool live(Instant now) const { return now.wallMilliseconds < wallEnd && now.uptimeSeconds < monoEnd; }
  // The smaller time left on the two scales, in seconds; not positive once
  // either end has passed.
  double secondsLeft(Instant now) const;

  // Fails unless live and not cancelled: "indeterminate" for a change,
  // since it may have been made; else "cancelled" before "expired".
  Expected<void, Failure> requireLive(bool mutation, Instant now, bool cancelled) const;
};

// A result with the limits under which it may still be used, and whether the
// call that made it asked for a change.
template <class Value>
struct Bound {
  Value value;
  Deadline deadline;
  bool mutation = false;

  Expected<void, Failure> requireLive(const platform::Clock& clock, bool cancelled) const {
    return deadline.requireLive(mutation, Instant::now(clock), cancelled);
  }
};

}  // namespace tw::RemoteAutomationIntentClient
