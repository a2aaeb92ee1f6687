#pragma once

// The number of coroutine frames of `QCoro::Task` that are alive in this
// process: started and not yet destroyed, whether suspended or finished and
// still held by their task. A long-running test serves thousands of requests
// and checks that the count comes back to where it started, which a frame
// lost per request would break.
//
// Counting needs every coroutine of the program to allocate its promise
// through the counting one, so a build that counts (TW_COUNT_TASK_FRAMES, on
// in the sanitized test build) includes this header first in every
// translation unit. Elsewhere `TaskFrames::counted()` is false and `live()`
// stays 0.

#include <atomic>
#include <concepts>
#include <coroutine>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace tw {

struct TaskFrames {
  static bool counted() {
#ifdef TW_COUNT_TASK_FRAMES
    return true;
#else
    return false;
#endif
  }
  static int64_t live() { return liveFrames.load(std::memory_order_relaxed); }

  static inline std::atomic<int64_t> liveFrames{0};
};

}  // namespace tw

#ifdef TW_COUNT_TASK_FRAMES

namespace QCoro {
template <typename T>
class Task;
}  // namespace QCoro

namespace tw::detail {

// The task's own promise, held as the first and only member, so that the
// frame holds it where the task's handle looks for it (both have the same
// alignment); this type adds only the count and hands every step through.
template <typename T>
class CountedTaskPromiseBase {
 public:
  using Inner = typename QCoro::Task<T>::promise_type;

  CountedTaskPromiseBase() { TaskFrames::liveFrames.fetch_add(1, std::memory_order_relaxed); }
  ~CountedTaskPromiseBase() { TaskFrames::liveFrames.fetch_sub(1, std::memory_order_relaxed); }
  CountedTaskPromiseBase(const CountedTaskPromiseBase&) = delete;
  CountedTaskPromiseBase& operator=(const CountedTaskPromiseBase&) = delete;

  auto initial_suspend() const noexcept { return inner_.initial_suspend(); }
  auto final_suspend() const noexcept { return inner_.final_suspend(); }
  void unhandled_exception() { inner_.unhandled_exception(); }
  bool setDestroyHandle() noexcept { return inner_.setDestroyHandle(); }

  template <typename A>
  decltype(auto) await_transform(A&& awaitable) {
    return inner_.await_transform(std::forward<A>(awaitable));
  }

 protected:
  static QCoro::Task<T> taskOf(void* frame) {
    return QCoro::Task<T>(std::coroutine_handle<Inner>::from_address(frame));
  }

  Inner inner_;
};

template <typename T>
class CountedTaskPromise final : public CountedTaskPromiseBase<T> {
 public:
  QCoro::Task<T> get_return_object() noexcept {
    return this->taskOf(std::coroutine_handle<CountedTaskPromise>::from_promise(*this).address());
  }
  void return_value(T&& value) noexcept { this->inner_.return_value(std::move(value)); }
  void return_value(const T& value) noexcept { this->inner_.return_value(value); }
  template <typename U>
    requires std::constructible_from<T, U>
  void return_value(U&& value) noexcept {
    this->inner_.return_value(std::forward<U>(value));
  }
};

// Written as a partial specialization so that nothing of it is instantiated
// before the task's own header is seen.
template <typename T>
  requires std::is_void_v<T>
class CountedTaskPromise<T> final : public CountedTaskPromiseBase<T> {
 public:
  QCoro::Task<T> get_return_object() noexcept {
    return this->taskOf(std::coroutine_handle<CountedTaskPromise>::from_promise(*this).address());
  }
  void return_void() noexcept { this->inner_.return_void(); }
};

}  // namespace tw::detail

template <typename T, typename... Args>
struct std::coroutine_traits<QCoro::Task<T>, Args...> {
  using promise_type = tw::detail::CountedTaskPromise<T>;
};

#endif
