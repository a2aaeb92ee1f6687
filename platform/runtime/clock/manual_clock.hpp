#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "platform/runtime/clock/clock.hpp"

namespace tw::platform {

// A clock that moves only when told to: for tests that drive time themselves.
// Safe to read and move from any thread. Every move wakes the sleepers on it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Nanoseconds wall = Nanoseconds(0), Nanoseconds uptime = Nanoseconds(0))
      : wall_(wall.count()), uptime_(uptime.count()), continuous_(uptime.count()) {}

  Nanoseconds wallNow() const override { return Nanoseconds(wall_.load()); }
  Nanoseconds uptime() const override { return Nanoseconds(uptime_.load()); }
  Nanoseconds continuous() const override { return Nanoseconds(continuous_.load()); }

  // Time passing: every clock moves by `step`.
  void advance(Nanoseconds step) {
    wall_ += step.count();
    uptime_ += step.count();
    continuous_ += step.count();
    wakeAll();
  }
  // The Mac asleep for `step`: the wall and continuous clocks move, the
  // uptime does not.
  void sleep(Nanoseconds step) {
    wall_ += step.count();
    continuous_ += step.count();
    wakeAll();
  }
  // The monotonic clocks alone move by `step`, while the wall clock stands
  // still: the user set the date back by as much as time passed.
  void advanceUptime(Nanoseconds step) {
    uptime_ += step.count();
    continuous_ += step.count();
    wakeAll();
  }
  // The wall clock alone is set, as when the user changes the date.
  void setWall(Nanoseconds wall) {
    wall_ = wall.count();
    wakeAll();
  }

  uint64_t addWaker(Waker wake) const override {
    std::lock_guard guard(wakersLock_);
    wakers_.emplace(++lastWaker_, std::move(wake));
    return lastWaker_;
  }
  void removeWaker(uint64_t id) const override {
    std::lock_guard guard(wakersLock_);
    wakers_.erase(id);
  }

 private:
  // Wakers run under the lock, so that one being removed is never running.
  void wakeAll() const {
    std::lock_guard guard(wakersLock_);
    for (const auto& [id, wake] : wakers_) wake();
  }

  std::atomic<int64_t> wall_;
  std::atomic<int64_t> uptime_;
  std::atomic<int64_t> continuous_;
  mutable std::mutex wakersLock_;
  mutable std::map<uint64_t, Waker> wakers_;
  mutable uint64_t lastWaker_ = 0;
};

}  // namespace tw::platform
