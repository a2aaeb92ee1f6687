#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "diagnostics/debug_flight_recorder.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

// Turns bursts of requests to re-read some state into few runs of one
// asynchronous pass: the pass runs `delay` after the first request, exactly
// once more when requests arrived while it ran, and, when a request asked to
// stabilize, once more `settlingDelay` after the run (for state the platform
// finishes changing late). Every step goes to the flight recorder.
//
// Main thread only. Owners hold a pulse by shared pointer; its tasks hold it
// weakly, so dropping it ends them at their next step.
class SyncPulse : public std::enable_shared_from_this<SyncPulse> {
 public:
  // Labels the recorder's events only.
  enum class Channel : int64_t { unspecified = 0, localDisplay = 1, geometry = 2, sync = 3, outgoing = 4 };
  static std::optional<Channel> channelFromRawValue(int64_t raw);

  using Operation = std::function<QCoro::Task<>()>;
  using Reason = DebugFlightRecorder::Reason;

  static constexpr std::chrono::nanoseconds defaultDelay = std::chrono::milliseconds(20);
  static constexpr std::chrono::nanoseconds defaultSettlingDelay = std::chrono::milliseconds(300);

  static std::shared_ptr<SyncPulse> make(std::chrono::nanoseconds delay, std::chrono::nanoseconds settlingDelay,
                                         Channel channel, DebugFlightRecorder& recorder, Operation operation,
                                         const platform::Clock& clock = platform::Clock::system());
  static std::shared_ptr<SyncPulse> make(Channel channel, Operation operation) {
    return make(defaultDelay, defaultSettlingDelay, channel, DebugFlightRecorder::shared(), std::move(operation));
  }

  // Ends the waits of its tasks, which then find the pulse gone.
  ~SyncPulse();
  SyncPulse(const SyncPulse&) = delete;
  SyncPulse& operator=(const SyncPulse&) = delete;

  // Asks for a run; `stabilize` asks for a settling run after it. `reason`
  // labels the events.
  void request(bool stabilize = false, Reason reason = Reason::none);

  // Stops the pulse: no run that has not begun will begin, and no settling
  // run. It stays usable: a request after the stopped task has ended
  // schedules anew (one made before counts as coalesced and is dropped).
  void cancel();

  Channel channel() const { return channel_; }
  int64_t generation() const { return generation_; }
  bool running() const { return running_; }

 private:
  using Action = DebugFlightRecorder::Action;

  SyncPulse(std::chrono::nanoseconds delay, std::chrono::nanoseconds settlingDelay, Channel channel,
            DebugFlightRecorder& recorder, Operation operation, const platform::Clock& clock);

  static QCoro::Task<> loop(std::weak_ptr<SyncPulse> weak, platform::CancellationToken cancellation);
  static QCoro::Task<> settle(std::weak_ptr<SyncPulse> weak, platform::CancellationToken cancellation);
  void record(Action action, Reason reason);
  void armSettling();

  const Channel channel_;
  DebugFlightRecorder& recorder_;
  int64_t generation_ = 0;
  bool running_ = false;
  const Operation operation_;
  const std::chrono::nanoseconds delay_;
  const std::chrono::nanoseconds settlingDelay_;
  std::optional<platform::CancellationToken> task_;      // the pulse task, until it ends
  std::optional<platform::CancellationToken> settling_;  // the armed settling task
  bool pending_ = false;
  bool needsSettling_ = false;
  const platform::Clock& clock_;
};

}  // namespace tw
