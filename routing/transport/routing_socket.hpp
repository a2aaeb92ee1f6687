#pragma once

#include <string>

#include "base/expected.hpp"
#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "routing/transport/routing_transport_error.hpp"

// What every end of a routing link shares: where the routing socket lives,
// how a descriptor is made ready for the main loop, the socket's address,
// the same-user peer check, the client's connect and the check of the
// socket's folder. No state.
namespace tw::RoutingSocket {

inline constexpr char fileName[] = "routing.sock";
// The longest socket path in bytes, without its terminating zero byte; every
// program of the system keeps to it, whatever the kernel would take.
inline constexpr size_t maximumPathBytes = 103;

// "routing.sock" inside `base`.
std::string path(const std::string& base);

// Non-blocking and close-on-exec. Linux has no switch that keeps a write
// from raising SIGPIPE: sockets are written with MSG_NOSIGNAL and pipes under
// a SigpipeGuard instead.
Expected<void, RoutingTransportError> configure(int fd);

// `unsafeSocketPath` for an empty path, one holding a zero byte, or one of
// more than `maximumPathBytes`.
Expected<platform::LocalSocketAddress, RoutingTransportError> address(const std::string& path);

// The peer runs as this process's effective user; false when its
// credentials cannot be read.
bool peerIsCurrentUser(int fd);

// Connects to the routing socket at `path` as a client (blocking: callers run
// it on a thread of their own) and hands back the configured descriptor.
Expected<platform::UniqueFd, RoutingTransportError> open(const std::string& path);

// Makes sure the folder holding `path` is a folder of this user alone:
// made (with the folders above it) when `create` says so, refused when it is
// a link or someone else's, and set to 0700.
Expected<void, RoutingTransportError> verifyParent(const std::string& path, bool create);

}  // namespace tw::RoutingSocket
