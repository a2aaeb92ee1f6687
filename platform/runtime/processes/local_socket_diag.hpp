#pragma once

#include <cstdint>
#include <optional>

namespace tw::platform {

// The inode of the socket that the local socket of inode `inode` is
// connected to, as the kernel's socket diagnostics tell it
// (NETLINK_SOCK_DIAG with UDIAG_SHOW_PEER, which asks no privilege): 0 for a
// socket with no peer (a listener, an unconnected socket). Absent when the
// kernel does not answer, knows no such socket, or the inode does not fit
// the request.
std::optional<uint64_t> localSocketPeerInode(uint64_t inode);

}  // namespace tw::platform
