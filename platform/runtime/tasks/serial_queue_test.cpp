#include "platform/runtime/tasks/serial_queue.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <functional>
#include <numeric>
#include <semaphore>
#include <stdexcept>

namespace tw::platform {
namespace {

std::string threadName() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
}

// Runs `body` as a coroutine on a fresh event loop until it finishes.
void runOnLoop(const std::function<QCoro::Task<>(QCoreApplication&)>& body) {
  int argc = 1;
  char name[] = "tw_tests";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  bool finished = false;
  QTimer::singleShot(0, [&] {
    [](auto& body, auto& app, bool& finished) -> QCoro::Task<> {
      co_await body(app);
      finished = true;
      app.quit();
    }(body, app, finished);
  });
  QTimer::singleShot(10'000, &app, &QCoreApplication::quit);  // a guard against a hang, not a wait
  app.exec();
  ASSERT_TRUE(finished) << "the coroutine did not finish";
}

TEST(SerialQueue, TheMainLoopKeepsRunningWhileTheQueueWorks) {
  SerialQueue queue("tw.test-queue");
  runOnLoop([&](QCoreApplication&) -> QCoro::Task<> {
    // The job cannot finish until the main loop has ticked three times, so
    // the await below only completes if the loop ran meanwhile.
    std::binary_semaphore loopTicked{0};
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (++ticks == 3) loopTicked.release();
    });
    timer.start(0);

    const auto mainThread = QThread::currentThread();
    const std::string worker = co_await queue.run([&] {
      loopTicked.acquire();
      return threadName();
    });

    EXPECT_EQ(worker, "tw.test-queue");
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(QThread::currentThread(), mainThread);  // resumed on the main thread
  });
}

TEST(SerialQueue, RunsJobsOneAtATimeInOrderAndPassesFailuresOn) {
  SerialQueue queue("tw.order");
  runOnLoop([&](QCoreApplication&) -> QCoro::Task<> {
    std::vector<int> seen;  // touched only by the queue's thread until the last await
    std::vector<QFuture<void>> jobs;
    for (int i = 0; i < 50; ++i) jobs.push_back(queue.run([&seen, i] { seen.push_back(i); }));
    auto failing = queue.run([]() -> int { throw std::runtime_error("disk gone"); });
    for (auto& job : jobs) co_await job;

    std::vector<int> expected(50);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(seen, expected);
    try {
      co_await failing;
      ADD_FAILURE() << "the job's exception was lost";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "disk gone");
    }
  });
}

}  // namespace
}  // namespace tw::platform
