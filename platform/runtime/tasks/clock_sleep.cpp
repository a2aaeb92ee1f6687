#include "platform/runtime/tasks/clock_sleep.hpp"

#include <QTimer>
#include <algorithm>

namespace tw::platform {

// The state of one sleep, shared by the awaitable and the callbacks that can
// end it. It lives on the thread that slept; only the clock's waker runs
// elsewhere, and that one only posts to the timer.
struct ClockSleep::Waiter : std::enable_shared_from_this<Waiter> {
  const Clock* clock;
  Clock::Nanoseconds deadline;
  bool continuous = false;  // the deadline is in continuous time, not uptime
  CancellationToken cancellation;
  std::coroutine_handle<> waiting;
  std::unique_ptr<QTimer> timer;
  uint64_t wakerId = 0;
  uint64_t cancelId = 0;
  bool attached = false;

  ~Waiter() {
    // The last owner may be a callback of the timer itself.
    if (timer) timer.release()->deleteLater();
  }

  Clock::Nanoseconds now() const { return continuous ? clock->continuous() : clock->uptime(); }
  bool due() const { return cancellation.isCancelled() || now() >= deadline; }

  void attach(std::coroutine_handle<> handle) {
    waiting = handle;
    attached = true;
    timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const std::weak_ptr<Waiter> weak = weak_from_this();
    QObject::connect(timer.get(), &QTimer::timeout, [weak] {
      if (auto waiter = weak.lock()) waiter->check();
    });
    QTimer* target = timer.get();
    wakerId = clock->addWaker([target, weak] {
      QMetaObject::invokeMethod(
          target,
          [weak] {
            if (auto waiter = weak.lock()) waiter->check();
          },
          Qt::QueuedConnection);
    });
    // Cancelling lets go of the clock at once, then resumes from the loop.
    cancelId = cancellation.onCancel([this, target, weak] {
      detach();
      QMetaObject::invokeMethod(
          target,
          [weak] {
            if (auto waiter = weak.lock()) waiter->resume();
          },
          Qt::QueuedConnection);
    });
    arm();
  }

  // Reads the clock again: resumes when the sleep is over, else waits on.
  void check() {
    if (!attached) return;
    if (!due()) {
      arm();
      return;
    }
    detach();
    resume();
  }

  void arm() {
    const auto left = std::clamp(deadline - now(), Clock::Nanoseconds(0), recheckInterval);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
    timer->start(static_cast<int>(ms.count()));
  }

  void detach() {
    if (!attached) return;
    attached = false;
    clock->removeWaker(wakerId);
    cancellation.removeOnCancel(cancelId);
    timer->stop();
  }

  void resume() {
    if (auto handle = std::exchange(waiting, {})) handle.resume();
  }
};

ClockSleep ClockSleep::until(const Clock& clock, Clock::Nanoseconds deadline, CancellationToken cancellation) {
  auto waiter = std::make_shared<Waiter>();
  waiter->clock = &clock;
  waiter->deadline = deadline;
  waiter->cancellation = std::move(cancellation);
  return ClockSleep(std::move(waiter));
}

ClockSleep ClockSleep::untilContinuous(const Clock& clock, Clock::Nanoseconds deadline,
                                       CancellationToken cancellation) {
  ClockSleep sleep = until(clock, deadline, std::move(cancellation));
  sleep.waiter_->continuous = true;
  return sleep;
}

ClockSleep::~ClockSleep() {
  if (waiter_) waiter_->detach();
}

bool ClockSleep::await_ready() const { return waiter_->due(); }

void ClockSleep::await_suspend(std::coroutine_handle<> waiting) { waiter_->attach(waiting); }

bool ClockSleep::await_resume() const { return !waiter_->cancellation.isCancelled(); }

}  // namespace tw::platform
