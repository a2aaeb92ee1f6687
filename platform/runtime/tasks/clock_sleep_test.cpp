#include "platform/runtime/tasks/clock_sleep.hpp"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>

#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw::platform {
namespace {

using namespace std::chrono_literals;

class ClockSleepTest : public testing::EventLoopTest {
 protected:
  QCoro::Task<bool> sleepFor(Clock::Nanoseconds duration, CancellationToken cancellation = {}) {
    co_return co_await ClockSleep::forDuration(clock_, duration, cancellation);
  }
};

TEST_F(ClockSleepTest, EndsWhenTheClockReachesTheDeadlineAndNotBefore) {
  auto slept = start(sleepFor(20ms));
  advance(19ms);
  EXPECT_FALSE(*slept);
  advance(1ms);
  ASSERT_TRUE(*slept);
  EXPECT_TRUE(**slept);

  // A deadline already passed needs no wait at all.
  auto passed = start(sleepFor(0ms));
  ASSERT_TRUE(*passed);
  EXPECT_TRUE(**passed);
}

TEST_F(ClockSleepTest, AContinuousDeadlineCountsTimeAsleepAndAnUptimeOneDoesNot) {
  auto continuous = start([](const Clock& clock) -> QCoro::Task<bool> {
    co_return co_await ClockSleep::untilContinuous(clock, clock.continuous() + 20ms);
  }(clock_));
  auto uptime = start(sleepFor(20ms));
  clock_.sleep(20ms);
  drain();
  ASSERT_TRUE(*continuous);
  EXPECT_TRUE(**continuous);
  EXPECT_FALSE(*uptime);
  advance(20ms);
  EXPECT_TRUE(*uptime);

  // Uptime that runs ahead of a continuous deadline ends nothing early.
  clock_.sleep(5s);
  auto late = start([](const Clock& clock) -> QCoro::Task<bool> {
    co_return co_await ClockSleep::untilContinuous(clock, clock.continuous() + 20ms);
  }(clock_));
  advance(19ms);
  EXPECT_FALSE(*late);
  advance(1ms);
  EXPECT_TRUE(*late);
}

TEST_F(ClockSleepTest, CancellingEndsTheSleepFromTheLoopNotFromInsideCancel) {
  CancellationToken cancellation;
  auto slept = start(sleepFor(1h, cancellation));
  cancellation.cancel();
  EXPECT_FALSE(*slept) << "resumed inside cancel()";
  drain();
  ASSERT_TRUE(*slept);
  EXPECT_FALSE(**slept);

  // Once cancelled, the clock no longer reaches it, and a new sleep on the
  // token gives false at once.
  advance(2h);
  auto again = start(sleepFor(1ms, cancellation));
  ASSERT_TRUE(*again);
  EXPECT_FALSE(**again);
}

// A clock that moves without telling its sleepers, as the simulated Mac's
// clock does when another process advances it.
class SilentClock final : public Clock {
 public:
  Nanoseconds wallNow() const override { return Nanoseconds(now_.load()); }
  Nanoseconds uptime() const override { return Nanoseconds(now_.load()); }
  Nanoseconds continuous() const override { return uptime(); }
  void jump(Nanoseconds step) { now_ += step.count(); }

 private:
  std::atomic<int64_t> now_{0};
};

TEST_F(ClockSleepTest, ReadsAClockThatDoesNotWakeItAgainWithinAQuarterSecond) {
  SilentClock silent;
  QEventLoop loop;
  std::optional<bool> slept;
  auto sleeper = [](SilentClock& clock, std::optional<bool>& out, QEventLoop& loop) -> QCoro::Task<> {
    out = co_await ClockSleep::forDuration(clock, 1h);
    loop.quit();
  };
  auto running = sleeper(silent, slept, loop);
  silent.jump(2h);
  QTimer::singleShot(testing::realTimeLimit(5'000), &loop, &QEventLoop::quit);  // a guard against a hang, not a wait
  const auto began = std::chrono::steady_clock::now();
  loop.exec();
  ASSERT_TRUE(slept);
  EXPECT_TRUE(*slept);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(testing::realTimeLimit(1'000)));
}

}  // namespace
}  // namespace tw::platform
