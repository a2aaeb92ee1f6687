#pragma once

#include <sys/types.h>

namespace tw::platform {

// A child process that runs until it is told to stop, owned by one value.
// Ending the value (or `terminate`) asks the child to terminate without
// waiting for it; a background waiter collects its exit, killing it if it
// outlives a grace period, so that no zombie and no stray child is left.
class ResidentChild {
 public:
  ResidentChild() = default;
  explicit ResidentChild(pid_t pid) : pid_(pid) {}
  ResidentChild(ResidentChild&& other) noexcept;
  ResidentChild& operator=(ResidentChild&& other) noexcept;
  ResidentChild(const ResidentChild&) = delete;
  ResidentChild& operator=(const ResidentChild&) = delete;
  ~ResidentChild() { terminate(); }

  // -1 once terminated.
  pid_t pid() const { return pid_; }

  void terminate();

 private:
  pid_t pid_ = -1;
};

}  // namespace tw::platform
