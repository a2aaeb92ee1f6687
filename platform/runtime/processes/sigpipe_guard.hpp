#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

namespace tw::platform {

// Writing to a pipe whose reader went away raises SIGPIPE on the writing
// thread, and Linux has no per-descriptor switch for that. While a guard
// lives, SIGPIPE is blocked on the calling thread; a write that fails with
// EPIPE is reported through noteBrokenPipe(), and the signal it raised is
// taken off the thread before the old mask returns. So a child that stops
// reading can never end the calling process, and the process's own SIGPIPE
// disposition is left alone.
class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  void noteBrokenPipe() { raised_ = true; }

 private:
  sigset_t previous_;
  bool wasPending_ = false;
  bool raised_ = false;
};

// One write(2) of `count` bytes under a guard: what the write returned, with
// errno as the write left it.
ssize_t writeWithoutSigpipe(int fd, const void* bytes, size_t count);

}  // namespace tw::platform
