#pragma once

#include <QFuture>
#include <QPromise>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace tw::platform {

// A named serial queue: one worker thread that runs jobs one at a time, in the
// order they were given. Blocking work leaves the main thread this way:
//
//   auto read = queue.run([path] { return slowRead(path); });
//   const Result r = co_await read;
//
// Name the future before awaiting it: GCC 12 frees a lambda's captured strings
// twice when the lambda is built inside the co_await expression itself.
// `run` returns a QFuture, which a QCoro::Task on the main thread can await;
// the coroutine resumes on the main thread while the event loop keeps running
// in between. Destroying the queue runs the jobs already given, then joins.
class SerialQueue {
 public:
  explicit SerialQueue(std::string name);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& name() const { return name_; }

  // Runs `job` on the queue's thread. Its result, or the exception it threw,
  // arrives through the future. The result type must be copyable or void.
  template <class F>
  auto run(F job) -> QFuture<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto promise = std::make_shared<QPromise<R>>();
    auto task = std::make_shared<F>(std::move(job));
    QFuture<R> future = promise->future();
    promise->start();
    enqueue([promise, task] {
      try {
        if constexpr (std::is_void_v<R>) {
          (*task)();
        } else {
          promise->addResult((*task)());
        }
      } catch (...) {
        promise->setException(std::current_exception());
      }
      promise->finish();
    });
    return future;
  }

 private:
  void enqueue(std::function<void()> job);
  void work();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts after everything above exists
};

}  // namespace tw::platform
