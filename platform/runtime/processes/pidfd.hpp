#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace tw::platform {

// Called through syscall(): glibc 2.36's <sys/pidfd.h> lacks C linkage in C++.
// A descriptor that becomes readable when process `pid` ends, or -1 (with
// errno set) where the kernel offers none.
inline int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Sends `signal` to the process `pidfd` refers to. Once that process has been
// reaped this fails with ESRCH: a signal never reaches a recycled pid.
inline int pidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

}  // namespace tw::platform
