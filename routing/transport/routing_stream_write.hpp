#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace tw {

// The descriptor is a socket (sockets and pipes are written apart below).
bool isSocketDescriptor(int fd);

// Writes as much of `size` bytes as `fd` takes now: the count, or -1 with
// errno set. A peer that went away never ends the process: Linux has no
// per-descriptor switch against SIGPIPE, so a socket is sent to with
// MSG_NOSIGNAL and a pipe is written under a SigpipeGuard.
ssize_t writeToStream(int fd, bool isSocket, const char* data, size_t size);

// A read or write that found nothing to move now, or was interrupted: the
// next readiness event tries again.
inline bool isTransientStreamFailure(int failure) {
  return failure == EAGAIN || failure == EWOULDBLOCK || failure == EINTR;
}

}  // namespace tw
