#include "app/common/task_handle.hpp"

#include <utility>

#include "platform/runtime/tasks/main_thread.hpp"

namespace tw {

struct TaskHandle::Ended {
  std::shared_ptr<State> state;
  bool await_ready() const { return state->finished; }
  void await_suspend(std::coroutine_handle<> waiter) const { state->waiting.push_back(waiter); }
  void await_resume() const {}
};

TaskHandle::TaskHandle() : state_(std::make_shared<State>()) {}

void TaskHandle::finish() const {
  if (state_->finished) return;
  state_->finished = true;
  for (auto waiter : std::exchange(state_->waiting, {})) {
    platform::postToMainThread([waiter] { waiter.resume(); });
  }
}

QCoro::Task<> TaskHandle::done() const {
  // Named, not a temporary of the co_await expression: GCC 12 destroys such
  // a temporary twice, and this one holds a reference count.
  Ended ended{state_};
  co_await ended;
}

namespace {

struct TaskHandleLaterTurn {
  bool await_ready() const { return false; }
  void await_suspend(std::coroutine_handle<> waiter) const {
    platform::postToMainThread([waiter] { waiter.resume(); });
  }
  void await_resume() const {}
};

}  // namespace

QCoro::Task<> nextMainLoopTurn() { co_await TaskHandleLaterTurn{}; }

}  // namespace tw
