#pragma once

#include <cstdint>
#include <optional>

namespace tw::platform {

// Facts of a descriptor that should be one end of an unnamed local stream
// socket pair, each as the kernel tells it. The proofs that a standard
// stream is such a pair to one's parent are made of these.

// fstat shows a socket owned by this process's effective user, and the
// kernel names it "socket:[<inode>]" with that inode. Linux gives every
// socket a link count of 1, so the link count proves nothing and is not
// asked. The inode when so; absent otherwise.
std::optional<uint64_t> unnamedSocketInode(int fd);

// SO_DOMAIN is AF_UNIX and SO_TYPE SOCK_STREAM.
bool isLocalStreamSocket(int fd);

// SO_TYPE, when the option reads as exactly 4 bytes.
std::optional<int> socketTypeOption(int fd);

// SO_ACCEPTCONN: whether the socket listens; absent when it cannot be read.
std::optional<bool> socketListens(int fd);

enum class SocketAddressSide { local, peer };

// getsockname (local) or getpeername (peer) into a zeroed address gives at
// least the family, the family AF_UNIX, and only zero bytes after it: no
// path and no abstract name.
bool socketAddressIsUnnamed(int fd, SocketAddressSide side);

}  // namespace tw::platform
