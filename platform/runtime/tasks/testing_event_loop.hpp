#pragma once

// The main loop for tests of code that schedules work on it: an application
// object, ways to run the loop until something has happened, and a fixture
// that drives coroutines with a clock that moves only when the test moves it.

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/main_thread.hpp"
#include "platform/runtime/tasks/testing_application.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw::testing {

// The application object a test fixture holds while it runs the loop.
class TestApplication {
 private:
  std::unique_ptr<QCoreApplication> app_ = applicationForTest();
};

// Runs the event loop until `done` holds; the limit only guards against a hang
// (and grows with the sanitizers' slowness).
inline bool spinUntil(const std::function<bool()>& done, int limitMs = 10'000) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done() && elapsed.elapsed() < realTimeLimit(limitMs)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return done();
}

// Runs the loop until every task queued for it before this call has run.
inline bool drainMainThread() {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  platform::postToMainThread([ran] { *ran = true; });
  return spinUntil([ran] { return ran->load(); });
}

// A test that drives coroutines on the main loop with a ManualClock: the
// application object exists for the test, and time moves only when the test
// moves it.
class EventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { app_ = applicationForTest(); }

  // Delivers what is queued, and what that queues in turn, without waiting.
  static void drain() {
    for (int round = 0; round < 32; ++round) QCoreApplication::processEvents();
  }

  // Moves the clock and lets every sleeper it woke run.
  void advance(std::chrono::nanoseconds step) {
    clock_.advance(step);
    drain();
  }

  // Starts `task` and keeps its result once it ends.
  template <class T>
  static std::shared_ptr<std::optional<T>> start(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> running, std::shared_ptr<std::optional<T>> into) -> QCoro::Task<> {
      into->emplace(co_await running);
    }(std::move(task), result);
    return result;
  }

  // Moves the clock in `step`s until `result` is in, at most `limit` steps.
  template <class T>
  bool finish(const std::shared_ptr<std::optional<T>>& result, std::chrono::nanoseconds step, int limit = 1000) {
    drain();
    for (int i = 0; i < limit && !*result; ++i) advance(step);
    return result->has_value();
  }

  platform::ManualClock clock_;
  std::unique_ptr<QCoreApplication> app_;
};

}  // namespace tw::testing
