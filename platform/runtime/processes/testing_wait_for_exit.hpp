#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/processes/pidfd.hpp"

namespace tw::testing {

// Waits for a process, our child or not, to end, through a descriptor that
// becomes readable when it does; false when it is still running after
// `limitMs`.
inline bool waitForExit(pid_t pid, int limitMs = 10'000) {
  const int fd = platform::pidfdOpen(pid);
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, limitMs);
  ::close(fd);
  return ready == 1;
}

}  // namespace tw::testing
