#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {

// Cuts a carried byte stream into frame lines: first the handshake byte 0x01
// (unless the stream has had it), then lines ended by a line feed, each at
// most `maximum` bytes of strict JSON. A value of the one reader that feeds
// it; it looks at each byte once and holds at most one partial line.
class FrameDecoder {
 public:
  FrameDecoder() = default;
  explicit FrameDecoder(bool handshaken) : handshaken_(handshaken) {}

  // The frames that `chunk` completes, each without its line feed, in order.
  // A byte other than 0x01 before the handshake, or a line that is empty,
  // starts with a byte-order mark, is not UTF-8, holds a carriage return or
  // is not one strict JSON object, is protocolError (the reader's own
  // failures pass through); a line growing past `maximum` is limited. A
  // failure gives none of the frames of this call and leaves the partial
  // line as it stood at the failing byte; the stream is then given up.
  Expected<std::vector<std::string>, RemoteError> feed(std::string_view chunk);

  // Whether a line has begun and not ended.
  bool hasPartial() const { return !buffer_.empty(); }
  bool handshaken() const { return handshaken_; }

  // The stream ended: offline, always.
  Expected<void, RemoteError> end() const;

 private:
  bool handshaken_ = false;
  std::string buffer_;
};

}  // namespace tw::RemoteExternalEnrollmentProtocol
