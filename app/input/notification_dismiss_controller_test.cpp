#include "app/input/notification_dismiss_controller.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

// A dismissal that the test holds on the worker until it lets it go. Each
// run records what its admission answered and moves the clock by `takes`.
class HeldDismissal {
 public:
  explicit HeldDismissal(platform::ManualClock& clock) : clock_(clock) {}

  DismissReport run(const NotificationDismissController::Admission& admission) {
    std::unique_lock lock(mutex_);
    const int run = ++started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ >= run; });
    admissions_.push_back(admission());
    clock_.advance(takes);
    ++ended_;
    changed_.notify_all();
    if (throws) throw std::runtime_error("broken");
    return report;
  }
  NotificationDismissController::Dismiss function(const std::shared_ptr<HeldDismissal>& self) {
    return [self](const NotificationDismissController::Admission& admission) { return self->run(admission); };
  }

  void release() {
    std::lock_guard lock(mutex_);
    ++released_;
    changed_.notify_all();
  }
  // Waits on the worker's progress; the limit only guards against a hang.
  bool waitUntilStarted(int runs) { return waitFor([&] { return started_ >= runs; }); }
  bool waitUntilEnded(int runs) { return waitFor([&] { return ended_ >= runs; }); }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<bool> admissions() {
    std::lock_guard lock(mutex_);
    return admissions_;
  }

  DismissReport report = DismissReport::success(2);
  std::chrono::nanoseconds takes{0};
  bool throws = false;

 private:
  template <class F>
  bool waitFor(F done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, done);
  }

  platform::ManualClock& clock_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  int released_ = 0;
  int ended_ = 0;
  std::vector<bool> admissions_;
};

class NotificationDismissControllerTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    controller_ = std::make_unique<NotificationDismissController>(clock_, held_->function(held_));
  }
  void TearDown() override {
    // Lets any run still held end, so that the worker can be joined.
    for (int i = 0; i < 4; ++i) held_->release();
    controller_.reset();
  }

  void request() {
    controller_->request([this](const DismissReport& report) { completions_.push_back(report); });
  }
  std::shared_ptr<std::optional<Expected<DismissReport, RemoteFailure>>> remote(bool admitted = true) {
    return start(controller_->remoteRequest([admitted] { return admitted; }));
  }
  std::shared_ptr<bool> finishing() {
    auto done = std::make_shared<bool>(false);
    [](NotificationDismissController& controller, std::shared_ptr<bool> into) -> QCoro::Task<> {
      co_await controller.finish();
      *into = true;
    }(*controller_, done);
    return done;
  }
  bool runEnded() {
    return spinUntil([&] { return !controller_->running(); });
  }

  std::shared_ptr<HeldDismissal> held_ = std::make_shared<HeldDismissal>(clock_);
  std::unique_ptr<NotificationDismissController> controller_;
  std::vector<DismissReport> completions_;
};

TEST_F(NotificationDismissControllerTest, ARequestWhileOneRunsIsDroppedAndTheRunIsTimedOnTheWorker) {
  clock_.advance(10s);
  held_->takes = 1500ms;
  request();
  request();
  EXPECT_TRUE(controller_->running());
  ASSERT_TRUE(held_->waitUntilStarted(1));
  held_->release();
  ASSERT_TRUE(runEnded());
  drain();

  EXPECT_EQ(held_->started(), 1);
  EXPECT_EQ(completions_, std::vector<DismissReport>{DismissReport::success(2)});
  EXPECT_EQ(controller_->lastReport(), DismissReport::success(2));
  ASSERT_TRUE(controller_->lastDuration());
  EXPECT_DOUBLE_EQ(*controller_->lastDuration(), 1.5);
  // The user's own request is never withdrawn while it runs.
  EXPECT_EQ(held_->admissions(), std::vector<bool>{true});

  request();
  ASSERT_TRUE(held_->waitUntilStarted(2));
  held_->release();
  ASSERT_TRUE(runEnded());
  EXPECT_EQ(completions_.size(), 2u);
}

TEST_F(NotificationDismissControllerTest, OneRunAtATimeOverBothDoors) {
  request();
  ASSERT_TRUE(held_->waitUntilStarted(1));
  const auto refused = remote();
  drain();
  ASSERT_TRUE(*refused);
  ASSERT_FALSE(**refused);
  EXPECT_EQ((*refused)->error(), RemoteFailure::busy);
  held_->release();
  ASSERT_TRUE(runEnded());
  drain();
  ASSERT_EQ(completions_.size(), 1u);

  // A remote run hands its admission to the dismisser as it is, keeps the
  // last local report, and drops a local request made meanwhile.
  held_->report = DismissReport::failure("원격 권한이 만료되어 작업을 중단했습니다", 1);
  const auto admitted = remote(false);
  ASSERT_TRUE(held_->waitUntilStarted(2));
  EXPECT_TRUE(controller_->running());
  request();
  held_->release();
  ASSERT_TRUE(spinUntil([&] { return admitted->has_value(); }));
  ASSERT_TRUE(**admitted);
  EXPECT_EQ(***admitted, held_->report);
  EXPECT_FALSE(controller_->running());
  drain();
  EXPECT_EQ(held_->started(), 2);
  EXPECT_EQ(held_->admissions(), (std::vector<bool>{true, false}));
  EXPECT_EQ(completions_.size(), 1u);
  EXPECT_EQ(controller_->lastReport(), DismissReport::success(2));
}

TEST_F(NotificationDismissControllerTest, CloseDuringALocalRunDropsItsResult) {
  request();
  ASSERT_TRUE(held_->waitUntilStarted(1));
  controller_->close();
  EXPECT_TRUE(controller_->running());
  held_->release();
  ASSERT_TRUE(runEnded());
  drain();
  EXPECT_TRUE(completions_.empty());
  EXPECT_EQ(controller_->lastReport(), std::nullopt);
  EXPECT_EQ(controller_->lastDuration(), std::nullopt);

  request();
  const auto refused = remote();
  drain();
  EXPECT_FALSE(controller_->running());
  EXPECT_EQ(held_->started(), 1);
  ASSERT_TRUE(*refused);
  EXPECT_FALSE(**refused);
}

TEST_F(NotificationDismissControllerTest, CloseDuringARemoteRunStillAnswersThatCaller) {
  const auto admitted = remote();
  ASSERT_TRUE(held_->waitUntilStarted(1));
  controller_->close();
  held_->release();
  ASSERT_TRUE(spinUntil([&] { return admitted->has_value(); }));
  ASSERT_TRUE(**admitted);
  EXPECT_EQ(***admitted, DismissReport::success(2));
  EXPECT_FALSE(controller_->running());

  const auto later = remote();
  request();
  drain();
  ASSERT_TRUE(*later);
  ASSERT_FALSE(**later);
  EXPECT_EQ((*later)->error(), RemoteFailure::busy);
  EXPECT_EQ(held_->started(), 1);
  EXPECT_TRUE(completions_.empty());
}

TEST_F(NotificationDismissControllerTest, FinishWaitsInTenMillisecondStepsUntilTheResultIsBack) {
  const auto idle = finishing();
  drain();
  EXPECT_TRUE(*idle) << "nothing runs: it returns at once";

  request();
  ASSERT_TRUE(held_->waitUntilStarted(1));
  const auto waiting = finishing();
  advance(50ms);
  EXPECT_FALSE(*waiting);
  held_->release();
  ASSERT_TRUE(runEnded());
  drain();
  EXPECT_FALSE(*waiting) << "it looks again only after its step";
  advance(10ms);
  EXPECT_TRUE(*waiting);
}

TEST_F(NotificationDismissControllerTest, AControllerReleasedDuringARunIsNeverCalledBack) {
  bool called = false;
  controller_->request([&](const DismissReport&) { called = true; });
  ASSERT_TRUE(held_->waitUntilStarted(1));
  controller_.reset();  // returns without waiting for the run
  held_->release();
  ASSERT_TRUE(held_->waitUntilEnded(1));
  // The job lets go of the dismissal only once its result is on its way.
  ASSERT_TRUE(spinUntil([&] { return held_.use_count() == 1; }));
  EXPECT_TRUE(drainMainThread());
  drain();
  EXPECT_FALSE(called);
}

TEST_F(NotificationDismissControllerTest, ADismissalThatThrowsStillEndsTheRun) {
  held_->throws = true;
  request();
  held_->release();
  ASSERT_TRUE(runEnded());
  drain();
  ASSERT_EQ(completions_.size(), 1u);
  EXPECT_FALSE(completions_[0].succeeded);
  EXPECT_EQ(completions_[0].dismissedCount, 0);
}

}  // namespace
}  // namespace tw::testing
