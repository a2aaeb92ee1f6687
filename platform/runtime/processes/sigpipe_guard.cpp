#include "platform/runtime/processes/sigpipe_guard.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tw::platform {
namespace {

sigset_t sigpipeOnly() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
  sigset_t pending;
  sigpending(&pending);
  wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  const sigset_t pipe = sigpipeOnly();
  pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
}

SigpipeGuard::~SigpipeGuard() {
  // A SIGPIPE already pending before the guard is someone else's to take;
  // ours merged into it.
  if (raised_ && !wasPending_) {
    const sigset_t pipe = sigpipeOnly();
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe, nullptr, &zero) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

ssize_t writeWithoutSigpipe(int fd, const void* bytes, size_t count) {
  ssize_t written = 0;
  int error = 0;
  {
    SigpipeGuard guard;
    written = ::write(fd, bytes, count);
    error = errno;
    if (written < 0 && error == EPIPE) guard.noteBrokenPipe();
  }
  errno = error;
  return written;
}

}  // namespace tw::platform
