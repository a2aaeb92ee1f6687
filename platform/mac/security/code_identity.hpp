#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tw::platform {

// The process at the other end of a local socket, as the kernel vouches for
// it: who it ran as when it connected, and which program it was running.
struct SocketPeer {
  pid_t pid = 0;
  uid_t uid = 0;           // effective user at the time it connected
  std::string executable;  // the real path of its program, read while it was pinned
};

// Who runs at the other end of a connection, and which installed application
// a program belongs to: a running program's identity is its user and the
// bundle its executable lies in. Static signatures of code on disk are
// CodeSigning's. Every answer is a value; a peer that cannot be told is
// absent, never an error.
struct CodeIdentity {
  // The connected peer of `fd`. The process is pinned while its executable is
  // read: through a process descriptor of exactly the process that connected
  // where the kernel offers one, so that a process id reused after the peer
  // ended can never lend its program to the check. Absent when the peer has
  // gone or cannot be read.
  static std::optional<SocketPeer> socketPeer(int fd);

  // The real path of the program that process `pid` runs, read while the
  // process is pinned by a process descriptor, as for a socket peer. Absent
  // when there is no such process, or it ended before the read was vouched for.
  static std::optional<std::string> runningExecutable(pid_t pid);

  // The real path of this process's own program (/proc/self/exe, every link
  // resolved), absent when it cannot be read.
  static std::optional<std::string> ownExecutable();

  // "X.app" for an executable at "X.app/Contents/MacOS/<name>"; absent for a
  // program outside any application bundle. The path is taken as given.
  static std::optional<std::string> applicationOf(const std::string& executable);
};

}  // namespace tw::platform
