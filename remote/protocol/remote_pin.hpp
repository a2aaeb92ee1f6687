#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/runtime/crypto/p256_key.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// A trusted peer: its two public keys (base64url of 65 X9.63 bytes each), the
// capabilities it may use and the control protocol version it speaks (absent,
// or 1). Equal when all four fields are equal. Immutable; any thread may use
// it.
struct RemotePin {
  std::string signKey;
  std::string boxKey;
  RemoteCapabilitySet caps;
  std::optional<int64_t> controlVersion;

  // The peer's public keys, decoded and checked as `validate` checks them.
  struct Keys {
    platform::crypto::P256PublicKey sign;
    platform::crypto::P256PublicKey box;
  };

  // RemoteBytes.id of the 65 bytes of `signKey`; "" when it does not decode
  // to exactly 65 bytes. Never fails.
  std::string id() const;

  // The pin's rules, in this order: `controlVersion` absent or 1, `caps` not
  // empty, and two different key texts (each `forbidden`, before any key is
  // decoded); then each key base64url of 65 bytes (`protocolError`) and a
  // point on P-256 (the cryptographic error).
  Expected<void, RemoteError> validate() const;
  // validate, giving the decoded keys for the work that follows.
  Expected<Keys, RemoteError> keys() const;

  // "signKey", "boxKey", "caps" and "controlVersion" in that order, an absent
  // version left out. Reading ignores other keys, takes a null version as
  // absent and fails on a capability outside the table.
  static RemotePin fromJson(const json::Json& j);
  json::Json toJson() const;

  friend bool operator==(const RemotePin&, const RemotePin&) = default;
};

}  // namespace tw
