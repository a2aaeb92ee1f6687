#pragma once

#include <atomic>

#include "platform/clock.hpp"

namespace tw::platform {

// A clock that moves only when told to: for tests that drive time themselves.
// Safe to read and move from any thread.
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
  }
  // The wall clock alone is set, as when the user changes the date.
  void setWall(Nanoseconds wall) { wall_ = wall.count(); }

 private:
  std::atomic<int64_t> wall_;
  std::atomic<int64_t> uptime_;
  std::atomic<int64_t> continuous_;
};

}  // namespace tw::platform
