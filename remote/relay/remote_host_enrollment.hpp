#pragma once

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_json.hpp"

namespace tw {

// The relay conversations that manage this Mac's host credential.
struct RemoteHostEnrollment {
  // Whether the relay's reply is its plain acknowledgement: exactly
  // {"ok": true}, with the literal true; protocolError otherwise.
  static Expected<void, RemoteError> requireAcknowledgement(const RemoteJSON::Object& reply);
};

}  // namespace tw
