#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// One control message of the relay, read strictly: the link is ready (with
// this Mac's epoch on it), a peer is present with its epoch, a peer went
// away, or the relay reports an error. Each form has exactly its own members,
// all strings, and an epoch is base64url of exactly 16 bytes; every other
// message is `protocolError` (or the reader's `limited`). Pure.
struct RemoteRelayControl {
  enum class Type { ready, peer, offline, error };

  Type type = Type::error;
  std::string deviceId;  // ready, peer, offline
  std::string epoch;     // ready, peer: kept as the text received
  std::string error;     // error: one of relayErrors()

  static Expected<RemoteRelayControl, RemoteError> parse(std::string_view message);

  // The error codes a relay may report.
  static const std::set<std::string_view>& relayErrors();
};

}  // namespace tw
