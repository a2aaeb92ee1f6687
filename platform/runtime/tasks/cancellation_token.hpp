#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace tw::platform {

// The cancellation of one task: its owner cancels it, the task checks it after
// each co_await, and a wait it is suspended in (a clock sleep) ends early.
// Copies share one flag. Used on the thread of the task only; cancelling runs
// the registered callbacks before it returns, so a callback must not resume a
// coroutine itself but queue that.
class CancellationToken {
 public:
  CancellationToken() : state_(std::make_shared<State>()) {}

  bool isCancelled() const { return state_->cancelled; }

  // Sets the flag (it is never cleared) and calls every callback once.
  void cancel() const;

  // Calls `callback` when the token is cancelled; returns 0 and never calls it
  // when the token already is.
  uint64_t onCancel(std::function<void()> callback) const;
  void removeOnCancel(uint64_t id) const { state_->callbacks.erase(id); }

  friend bool operator==(const CancellationToken& a, const CancellationToken& b) { return a.state_ == b.state_; }

 private:
  struct State {
    bool cancelled = false;
    uint64_t lastId = 0;
    std::map<uint64_t, std::function<void()>> callbacks;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tw::platform
