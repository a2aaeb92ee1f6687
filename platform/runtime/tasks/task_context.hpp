#pragma once

#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw::platform {

// What an async operation of the main loop carries explicitly through every
// co_await and into every task it starts: its cancellation and the values
// local to the task (none are needed yet; they join this record when one is).
struct TaskContext {
  CancellationToken cancellation;

  // The context of a task that runs on its own, not as a child: the same
  // task-local values, but a cancellation of its own, so that cancelling the
  // task that started it does not reach it.
  TaskContext unstructured() const {
    TaskContext context = *this;
    context.cancellation = CancellationToken();
    return context;
  }
};

}  // namespace tw::platform
