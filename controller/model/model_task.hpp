#pragma once

#include "platform/runtime/tasks/cancellation_token.hpp"

namespace tw {

// The handle of a task the model started, kept in one of its task fields:
// cancelling it sets the cancellation the task checks after every co_await
// and ends a clock sleep it waits in.
struct ModelTask {
  platform::CancellationToken cancellation;

  void cancel() const { cancellation.cancel(); }
  bool isCancelled() const { return cancellation.isCancelled(); }

  friend bool operator==(const ModelTask&, const ModelTask&) = default;
};

}  // namespace tw
