#pragma once

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/manual_clock.hpp"
#include "platform/testing_application.hpp"

namespace tw::testing {

// Runs the event loop until `done` holds; the limit only guards against a hang.
inline bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done() && elapsed.elapsed() < 5'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return done();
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
