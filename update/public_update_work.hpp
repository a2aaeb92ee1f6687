#pragma once

#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "platform/runtime/tasks/cancellation_token.hpp"
#include "update/public_update_failure.hpp"

namespace tw {

// Runs one blocking piece of the public update off the caller's thread.
struct PublicUpdateWork {
  // Checks `cancellation`, runs `operation` on a thread of its own and
  // checks `cancellation` again once it is done: a stop seen before or
  // after is UpdateTaskCancelled. Once started, the work is never
  // interrupted; its own result or failure is passed on.
  template <class T>
  static QCoro::Task<PublicUpdateResult<T>> run(platform::CancellationToken cancellation,
                                                std::function<PublicUpdateResult<T>()> operation) {
    if (cancellation.isCancelled()) co_return Unexpected{PublicUpdateFailure(UpdateTaskCancelled{})};
    auto promise = std::make_shared<QPromise<PublicUpdateResult<T>>>();
    QFuture<PublicUpdateResult<T>> done = promise->future();
    promise->start();
    std::thread([promise, operation = std::move(operation)] {
      promise->addResult(operation());
      promise->finish();
    }).detach();
    auto result = co_await done;
    if (cancellation.isCancelled()) co_return Unexpected{PublicUpdateFailure(UpdateTaskCancelled{})};
    co_return result;
  }
};

}  // namespace tw
