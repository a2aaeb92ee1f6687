#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <vector>

#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

// The handle of a task the delegate started and keeps in one of its fields:
// it cancels the task, and lets other work wait until the task has ended.
// The task calls `finish()` on every way out, from a scope guard in its frame.
// Copies share one state. Main thread only.
class TaskHandle {
 public:
  TaskHandle();

  platform::CancellationToken cancellation() const { return cancellation_; }
  void cancel() const { cancellation_.cancel(); }
  bool isCancelled() const { return cancellation_.isCancelled(); }
  bool finished() const { return state_->finished; }

  // Marks the task ended; whoever waits resumes on a later turn of the main
  // loop, never inside the caller.
  void finish() const;
  // Returns once the task has ended (at once when it already has).
  QCoro::Task<> done() const;

  friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.state_ == b.state_; }

 private:
  struct State {
    bool finished = false;
    std::vector<std::coroutine_handle<>> waiting;
  };
  struct Ended;

  platform::CancellationToken cancellation_;
  std::shared_ptr<State> state_;
};

// Suspends until a later turn of the main loop: what a task does first so
// that it starts after the code that made it has stored its handle.
QCoro::Task<> nextMainLoopTurn();

}  // namespace tw
