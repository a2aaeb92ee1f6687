#include "routing/transport/routing_bridge.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/runtime/clock/uptime_seconds.hpp"
#include "routing/transport/routing_socket.hpp"
#include "routing/transport/routing_stream_write.hpp"

namespace tw {
namespace {

using Case = RoutingTransportError::Case;
using Ending = RoutingBridge::Ending;

std::optional<Ending> failed(RoutingTransportError error) { return Ending{Unexpected{std::move(error)}}; }

}  // namespace

namespace RoutingBridge {

Ending run(const std::string& socketPath, const platform::Clock& clock, Ends ends) {
  auto socket = RoutingSocket::open(socketPath);
  if (!socket) return Unexpected{socket.error()};
  for (const int end : {ends.input, ends.output}) {
    if (auto configured = RoutingSocket::configure(end); !configured) return configured;
  }
  RoutingBridgeRelay relay(std::move(*socket), ends, clock);
  for (;;) {
    if (auto ended = relay.step()) return *ended;
  }
}

}  // namespace RoutingBridge

RoutingBridgeRelay::RoutingBridgeRelay(platform::UniqueFd socket, RoutingBridge::Ends ends,
                                       const platform::Clock& clock)
    : socket_(std::move(socket)),
      clock_(&clock),
      towardSocket_{ends.input, socket_.get(), true, {}, {}},
      towardOutput_{socket_.get(), ends.output, isSocketDescriptor(ends.output), {}, {}},
      activity_(now()) {}

double RoutingBridgeRelay::now() const { return platform::uptimeSeconds(*clock_); }

std::optional<Ending> RoutingBridgeRelay::step(int timeoutMs) {
  if (now() - activity_ >= RoutingBridge::idleSeconds) return failed(Case::timeout);
  const auto reading = [](const Direction& direction) -> short {
    return direction.queue.size() < RoutingBridge::readingLimit ? POLLIN : 0;
  };
  const auto writing = [](const Direction& direction) -> short { return direction.queue.empty() ? 0 : POLLOUT; };
  pollfd fds[3] = {{towardSocket_.from, reading(towardSocket_), 0},
                   {socket_.get(), short(reading(towardOutput_) | writing(towardSocket_)), 0},
                   {towardOutput_.to, writing(towardOutput_), 0}};
  if (::poll(fds, 3, timeoutMs) < 0) {
    if (errno == EINTR) return std::nullopt;
    return failed(RoutingTransportError::system("poll", errno));
  }
  for (const pollfd& fd : fds) {
    if (fd.revents & (POLLERR | POLLNVAL)) return failed(Case::closed);
  }
  if (fds[0].revents & (POLLIN | POLLHUP)) {
    if (auto ended = readInto(towardSocket_)) return ended;
  }
  if (fds[1].revents & (POLLIN | POLLHUP)) {
    if (auto ended = readInto(towardOutput_)) return ended;
  }
  if (fds[1].revents & POLLOUT) {
    if (auto ended = writeOut(towardSocket_)) return ended;
  }
  if (fds[2].revents & POLLOUT) {
    if (auto ended = writeOut(towardOutput_)) return ended;
  }
  return std::nullopt;
}

std::optional<Ending> RoutingBridgeRelay::readInto(Direction& direction) {
  char buffer[RoutingBridge::readBytes];
  const ssize_t n = ::read(direction.from, buffer, sizeof(buffer));
  if (n == 0) {
    // A clean end drops what is still queued for the other side.
    if (direction.framer.hasPartialFrame()) return failed(Case::invalidMessage);
    return Ending{};
  }
  if (n < 0) {
    if (isTransientStreamFailure(errno)) return std::nullopt;
    return failed(RoutingTransportError::system("bridge read", errno));
  }
  auto messages = direction.framer.append({buffer, size_t(n)});
  if (!messages) return failed(messages.error());
  for (const RoutingWireMessage& message : *messages) {
    auto line = RoutingWireFramer::encode(message);
    if (!line) return failed(line.error());
    if (direction.queue.size() + line->size() > RoutingBridge::maximumQueueBytes) {
      return failed(Case::queueFull);
    }
    direction.queue += *line;
  }
  activity_ = now();
  return std::nullopt;
}

std::optional<Ending> RoutingBridgeRelay::writeOut(Direction& direction) {
  if (direction.queue.empty()) return std::nullopt;
  const ssize_t n = writeToStream(direction.to, direction.toIsSocket, direction.queue.data(), direction.queue.size());
  if (n > 0) {
    direction.queue.erase(0, size_t(n));
    activity_ = now();
    return std::nullopt;
  }
  if (n == 0 || isTransientStreamFailure(errno)) return std::nullopt;
  return failed(RoutingTransportError::system("bridge write", errno));
}

}  // namespace tw
