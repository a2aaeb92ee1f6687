#include "desk/sync_pulse.hpp"

#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {

namespace {

double pulseElapsedMilliseconds(std::chrono::nanoseconds elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

}  // namespace

std::optional<SyncPulse::Channel> SyncPulse::channelFromRawValue(int64_t raw) {
  if (raw < static_cast<int64_t>(Channel::unspecified) || raw > static_cast<int64_t>(Channel::outgoing)) {
    return std::nullopt;
  }
  return static_cast<Channel>(raw);
}

std::shared_ptr<SyncPulse> SyncPulse::make(std::chrono::nanoseconds delay, std::chrono::nanoseconds settlingDelay,
                                           Channel channel, DebugFlightRecorder& recorder, Operation operation,
                                           const platform::Clock& clock) {
  return std::shared_ptr<SyncPulse>(
      new SyncPulse(delay, settlingDelay, channel, recorder, std::move(operation), clock));
}

SyncPulse::SyncPulse(std::chrono::nanoseconds delay, std::chrono::nanoseconds settlingDelay, Channel channel,
                     DebugFlightRecorder& recorder, Operation operation, const platform::Clock& clock)
    : channel_(channel),
      recorder_(recorder),
      operation_(std::move(operation)),
      delay_(delay),
      settlingDelay_(settlingDelay),
      clock_(clock) {}

SyncPulse::~SyncPulse() {
  // A sleeping task would otherwise wait out its delay on a clock that its
  // owner may destroy next; woken now, it finds the pulse gone and ends.
  if (task_) task_->cancel();
  if (settling_) settling_->cancel();
}

void SyncPulse::record(Action action, Reason reason) {
  recorder_.record(DebugFlightRecorder::Stage::pulse, action, generation_, reason,
                   {{"channel", static_cast<int64_t>(channel_)}},
                   {{"pending", pending_}, {"running", running_}, {"stabilize", needsSettling_}});
}

void SyncPulse::request(bool stabilize, Reason reason) {
  record(Action::request, reason);
  pending_ = true;
  if (stabilize) {
    needsSettling_ = true;
    if (settling_) {
      record(Action::cancel, Reason::settling);
      settling_->cancel();
      settling_.reset();
    }
  }
  if (task_) {
    record(Action::coalesce, reason);
    return;
  }
  ++generation_;
  record(Action::schedule, reason);
  const platform::CancellationToken cancellation;
  task_ = cancellation;
  loop(weak_from_this(), cancellation);
}

void SyncPulse::cancel() {
  record(Action::cancel, Reason::termination);
  pending_ = false;
  if (task_) task_->cancel();  // the task clears its own handle when it ends
  if (settling_) {
    settling_->cancel();
    settling_.reset();
  }
}

QCoro::Task<> SyncPulse::loop(std::weak_ptr<SyncPulse> weak, platform::CancellationToken cancellation) {
  const auto endTask = [&cancellation](SyncPulse& pulse) {
    if (pulse.task_ == cancellation) pulse.task_.reset();
    pulse.running_ = false;
  };
  for (;;) {
    auto pulse = weak.lock();
    if (!pulse) co_return;
    if (!pulse->pending_ || cancellation.isCancelled()) {
      endTask(*pulse);
      co_return;
    }
    const platform::Clock& clock = pulse->clock_;
    const auto delay = pulse->delay_;
    pulse.reset();  // held weakly while it waits
    const bool slept = co_await platform::ClockSleep::forDuration(clock, delay, cancellation);
    pulse = weak.lock();
    if (!pulse) co_return;
    if (!slept) {
      pulse->record(Action::cancel, Reason::cancelled);
      endTask(*pulse);
      co_return;
    }

    pulse->pending_ = false;
    pulse->running_ = true;
    const auto started = clock.uptime();
    pulse->record(Action::begin, Reason::none);
    co_await pulse->operation_();
    pulse->running_ = false;
    pulse->recorder_.record(
        DebugFlightRecorder::Stage::pulse, cancellation.isCancelled() ? Action::cancel : Action::complete,
        pulse->generation_, Reason::none, {{"channel", static_cast<int64_t>(pulse->channel_)}},
        {{"pending", pulse->pending_}}, {{"duration", pulseElapsedMilliseconds(clock.uptime() - started)}});

    if (pulse->needsSettling_ && !cancellation.isCancelled()) {
      pulse->needsSettling_ = false;
      if (pulse->settling_) {
        pulse->settling_->cancel();
        pulse->settling_.reset();
      }
      pulse->record(Action::schedule, Reason::settling);
      pulse->armSettling();
    }
    // Requests that arrived during the run set `pending` again: one more run.
  }
}

void SyncPulse::armSettling() {
  const platform::CancellationToken cancellation;
  settling_ = cancellation;
  settle(weak_from_this(), cancellation);
}

QCoro::Task<> SyncPulse::settle(std::weak_ptr<SyncPulse> weak, platform::CancellationToken cancellation) {
  const platform::Clock* clock = nullptr;
  std::chrono::nanoseconds delay{};
  if (auto pulse = weak.lock()) {
    clock = &pulse->clock_;
    delay = pulse->settlingDelay_;
  } else {
    co_return;
  }
  const bool slept = co_await platform::ClockSleep::forDuration(*clock, delay, cancellation);
  auto pulse = weak.lock();
  if (!pulse || !slept) co_return;
  pulse->settling_.reset();
  pulse->record(Action::settle, Reason::settling);
  pulse->request(false, Reason::settling);
}

}  // namespace tw
