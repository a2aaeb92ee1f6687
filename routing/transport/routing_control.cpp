#include "routing/transport/routing_control.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/clock/uptime_seconds.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "routing/transport/routing_socket.hpp"
#include "routing/transport/routing_stream_write.hpp"
#include "routing/transport/routing_wire_framer.hpp"

namespace tw::RoutingControl {
namespace {

using Case = RoutingTransportError::Case;

}  // namespace

Expected<RoutingWireMessage, RoutingTransportError> status(const std::string& socketPath,
                                                           const platform::Clock& clock) {
  auto socket = RoutingSocket::open(socketPath);
  if (!socket) return Unexpected{socket.error()};
  RoutingWireMessage request{RoutingWireKind::status};
  request.requestID = platform::crypto::newUuid();
  const auto line = RoutingWireFramer::encode(request);
  if (!line) return Unexpected{line.error()};

  const int fd = socket->get();
  size_t written = 0;
  RoutingWireFramer framer;
  const double deadline = platform::uptimeSeconds(clock) + deadlineSeconds;
  while (platform::uptimeSeconds(clock) < deadline) {
    const bool unwritten = written < line->size();
    pollfd p{fd, short(POLLIN | (unwritten ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, pollMilliseconds) < 0) {
      if (errno == EINTR) continue;
      return Unexpected{RoutingTransportError::system("status poll", errno)};
    }
    if (p.revents & (POLLERR | POLLNVAL)) return Unexpected{RoutingTransportError(Case::closed)};
    if (unwritten && (p.revents & POLLOUT)) {
      const ssize_t n = writeToStream(fd, true, line->data() + written, line->size() - written);
      if (n > 0) written += size_t(n);
      if (n < 0 && !isTransientStreamFailure(errno)) return Unexpected{RoutingTransportError::system("status write", errno)};
    }
    if (!(p.revents & (POLLIN | POLLHUP))) continue;
    char buffer[readBytes];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n == 0) return Unexpected{RoutingTransportError(Case::closed)};
    if (n < 0) {
      if (isTransientStreamFailure(errno)) continue;
      return Unexpected{RoutingTransportError::system("status read", errno)};
    }
    auto messages = framer.append({buffer, size_t(n)});
    if (!messages) return Unexpected{messages.error()};
    for (RoutingWireMessage& message : *messages) {
      if (message.requestID != request.requestID) continue;
      if (message.kind == RoutingWireKind::status) return std::move(message);
      if (message.kind == RoutingWireKind::error) return Unexpected{RoutingTransportError(Case::invalidMessage)};
    }
  }
  return Unexpected{RoutingTransportError(Case::timeout)};
}

}  // namespace tw::RoutingControl
