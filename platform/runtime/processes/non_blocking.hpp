#pragma once

#include <fcntl.h>

namespace tw::platform {

// Puts the non-blocking bit of `fd`'s open file back to `wasSet` when it
// differs, touching no other flag: the bit belongs to the open file, which
// other descriptors (the caller's, a parent's) may share.
inline void restoreNonBlocking(int fd, bool wasSet) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) != 0) == wasSet) return;
  ::fcntl(fd, F_SETFL, wasSet ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

}  // namespace tw::platform
