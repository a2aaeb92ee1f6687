#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "routing/transport/routing_transport_error.hpp"
#include "routing/transport/routing_wire_framer.hpp"

namespace tw {

// The bridge mode on the Mac at the far end of an SSH link: it relays
// routing messages between its own standard input and output (the SSH
// channel) and this Mac's routing socket, reading, checking and encoding
// every message again on the way, so that nothing but whole valid lines ever
// reaches either side.
namespace RoutingBridge {

inline constexpr size_t readBytes = 16'384;
inline constexpr int pollMilliseconds = 250;
inline constexpr double idleSeconds = 10;
inline constexpr size_t maximumQueueBytes = 262'144;
// A side is read only while the queue its messages go to has room for one
// more line of the longest kind (65,537 bytes with its line feed).
inline constexpr size_t readingLimit = maximumQueueBytes - (RoutingWireFramer::maximumLineBytes + 1);

// The channel's two ends: standard input and output unless a test hands in
// its own.
struct Ends {
  int input = 0;
  int output = 1;
};

// How a relay ended: normally after a clean end of either side.
using Ending = Expected<void, RoutingTransportError>;

// Blocks in poll() until either side ends or nothing has been read or
// written for `idleSeconds` of `clock`'s uptime (`timeout`).
Ending run(const std::string& socketPath, const platform::Clock& clock = platform::Clock::system(), Ends ends = {});

}  // namespace RoutingBridge

// One relay between the channel and a connected routing socket, one poll
// slice at a time: `RoutingBridge::run` steps it until it ends. The idle
// limit is checked before every slice.
class RoutingBridgeRelay {
 public:
  // `ends` must already be configured; the relay owns `socket`, not the ends.
  RoutingBridgeRelay(platform::UniqueFd socket, RoutingBridge::Ends ends, const platform::Clock& clock);

  // Nothing while the relay goes on, else how it ended.
  std::optional<RoutingBridge::Ending> step(int timeoutMs = RoutingBridge::pollMilliseconds);

  size_t queuedTowardSocket() const { return towardSocket_.queue.size(); }
  size_t queuedTowardOutput() const { return towardOutput_.queue.size(); }

 private:
  // One direction: lines read from `from`, checked, and queued for `to`.
  struct Direction {
    int from;
    int to;
    bool toIsSocket;
    RoutingWireFramer framer;
    std::string queue;
  };

  std::optional<RoutingBridge::Ending> readInto(Direction& direction);
  std::optional<RoutingBridge::Ending> writeOut(Direction& direction);
  double now() const;

  platform::UniqueFd socket_;
  const platform::Clock* clock_;
  Direction towardSocket_;
  Direction towardOutput_;
  double activity_;
};

}  // namespace tw
