#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace tw::platform {

// A group of child tasks on one thread: every child already runs (a QCoro
// task starts when it is made), and the group gives their results in the
// order they complete, once all have. Children must not throw: a child's
// failure is part of its result.
template <class T>
QCoro::Task<std::vector<T>> inCompletionOrder(std::vector<QCoro::Task<T>> children) {
  struct Gathered {
    std::vector<T> results;
    size_t expected = 0;
    std::coroutine_handle<> waiting;
  };
  struct AllDone {
    Gathered& gathered;
    bool await_ready() const { return gathered.results.size() == gathered.expected; }
    void await_suspend(std::coroutine_handle<> handle) { gathered.waiting = handle; }
    void await_resume() const {}
  };

  auto gathered = std::make_shared<Gathered>();
  gathered->expected = children.size();
  gathered->results.reserve(children.size());
  for (auto& child : children) {
    [](QCoro::Task<T> task, std::shared_ptr<Gathered> into) -> QCoro::Task<> {
      into->results.push_back(co_await task);
      if (into->results.size() == into->expected) {
        if (auto waiting = std::exchange(into->waiting, {})) waiting.resume();
      }
    }(std::move(child), gathered);
  }
  co_await AllDone{*gathered};
  co_return std::move(gathered->results);
}

}  // namespace tw::platform
