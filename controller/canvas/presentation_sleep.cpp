#include "controller/canvas/presentation_sleep.hpp"

#include <utility>

#include "platform/runtime/tasks/clock_sleep.hpp"

namespace tw {
namespace {

// The clock's continuous time offered as the uptime that a clock sleep waits on.
class ContinuousPresentationClock final : public platform::Clock {
 public:
  explicit ContinuousPresentationClock(const platform::Clock& base) : base_(base) {}

  Nanoseconds wallNow() const override { return base_.wallNow(); }
  Nanoseconds uptime() const override { return base_.continuous(); }
  Nanoseconds continuous() const override { return base_.continuous(); }
  uint64_t addWaker(Waker wake) const override { return base_.addWaker(std::move(wake)); }
  void removeWaker(uint64_t id) const override { base_.removeWaker(id); }

 private:
  const platform::Clock& base_;
};

}  // namespace

QCoro::Task<bool> presentationSleep(const platform::Clock& clock, std::chrono::nanoseconds duration,
                                    platform::CancellationToken cancellation) {
  // Lives in this frame for as long as the sleep that reads it.
  const ContinuousPresentationClock continuous(clock);
  co_return co_await platform::ClockSleep::forDuration(continuous, duration, std::move(cancellation));
}

std::chrono::nanoseconds presentationSeconds(double seconds) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

}  // namespace tw
