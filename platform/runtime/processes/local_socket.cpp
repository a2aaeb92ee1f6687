#include "platform/runtime/processes/local_socket.hpp"

#include <poll.h>

#include <cerrno>
#include <cstring>

namespace tw::platform {

std::optional<LocalSocketAddress> localSocketAddress(std::string_view path) {
  LocalSocketAddress address;
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.size() + 1 > sizeof(address.storage.sun_path)) return std::nullopt;
  address.storage.sun_family = AF_UNIX;
  std::memcpy(address.storage.sun_path, path.data(), path.size());
  address.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return address;
}

UniqueFd localStreamSocket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

int connectLocal(int fd, const LocalSocketAddress& address) {
  const auto* raw = reinterpret_cast<const sockaddr*>(&address.storage);
  if (::connect(fd, raw, address.length) == 0) return 0;
  if (errno != EINTR) return errno;
  // An interrupted connect goes on in the background; wait for its outcome.
  pollfd wait{fd, POLLOUT, 0};
  while (::poll(&wait, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  int error = 0;
  socklen_t length = sizeof(error);
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

int acceptLocal(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

SocketWait waitForSocket(int fd, bool writing, int timeoutMs) {
  pollfd wait{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
  const int ready = ::poll(&wait, 1, timeoutMs);
  if (ready > 0) return SocketWait::ready;
  if (ready == 0) return SocketWait::timedOut;
  return errno == EINTR ? SocketWait::interrupted : SocketWait::failed;
}

ssize_t moveSome(int fd, char* data, size_t size, bool writing) {
  return writing ? ::send(fd, data, size, MSG_NOSIGNAL) : ::recv(fd, data, size, 0);
}

std::optional<PeerCredentials> peerCredentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof(credentials)) {
    return std::nullopt;
  }
  return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

}  // namespace tw::platform
