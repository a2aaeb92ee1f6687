#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string_view>

#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::platform {

// A local (Unix domain) socket address with the length Linux's calls take
// for it: the family, the path and its terminating zero byte.
struct LocalSocketAddress {
  sockaddr_un storage{};
  socklen_t length = 0;
};

// The address of `path`; absent when the path is empty, holds a zero byte or
// does not fit Linux's own limit. Callers with a stricter limit check first.
std::optional<LocalSocketAddress> localSocketAddress(std::string_view path);

// A new local stream socket, close-on-exec from the moment it exists, so that
// a child started on another thread never inherits it. Invalid (errno set)
// when none could be made.
UniqueFd localStreamSocket();

// Connects `fd` to `address`, going on after an interruption; 0 or the errno.
int connectLocal(int fd, const LocalSocketAddress& address);

// Takes the next connection of a listening socket, close-on-exec at once;
// -1 with errno set on failure (EINVAL once the listener is shut down).
int acceptLocal(int listener);

enum class SocketWait { ready, timedOut, interrupted, failed };

// Waits until `fd` can be written (or read) without blocking, at most
// `timeoutMs`. A hung-up or failed socket counts as ready: the next read or
// send reports what happened.
SocketWait waitForSocket(int fd, bool writing, int timeoutMs);

// Reads, or sends, as many of `size` bytes as the socket takes now: the count,
// 0 when the peer has closed (reading) or nothing moved, or -1 with errno.
// Sending never raises SIGPIPE: Linux has no per-socket switch for it, so
// every send asks for that itself.
ssize_t moveSome(int fd, char* data, size_t size, bool writing);

// The credentials the kernel recorded when the peer connected.
struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;  // effective user
  gid_t gid = 0;
};
std::optional<PeerCredentials> peerCredentials(int fd);

}  // namespace tw::platform
