#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "routing/transport/routing_transport_error.hpp"
#include "routing/transport/routing_wire_message.hpp"

namespace tw {

// Cuts one routing stream into messages and turns messages into lines: each
// message is its compact JSON and one line feed. Both directions validate,
// and a line never holds more than `maximumLineBytes` before its line feed.
//
// Owned by the one reader of its stream. After a failure the stream is over:
// every caller ends its link, and the framer is never used again.
class RoutingWireFramer {
 public:
  static constexpr size_t maximumLineBytes = 65'536;

  // The line for `message`, line feed included: at most 65,537 bytes.
  static Expected<std::string, RoutingTransportError> encode(const RoutingWireMessage& message);

  // The messages that `data` completes, in stream order. On failure none is
  // returned, not even those completed earlier in this call; `pending` keeps
  // what it held at the failing byte, and the rest of `data` is not looked at.
  Expected<std::vector<RoutingWireMessage>, RoutingTransportError> append(std::string_view data);

  // The stream read so far ends inside a line.
  bool hasPartialFrame() const { return !pending_.empty(); }
  const std::string& pending() const { return pending_; }

 private:
  std::string pending_;
};

}  // namespace tw
