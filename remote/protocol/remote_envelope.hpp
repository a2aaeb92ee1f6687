#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_identity.hpp"
#include "remote/protocol/remote_pin.hpp"

namespace tw {

// The one message between a controller and a host Mac, carried by the relay:
// signed with the sender's signing key and its payload encrypted to the
// recipient with a key derived from both parties' key-agreement keys, so
// that the relay can route it but neither read nor alter it. The header
// transcript, the key derivation and the order of the checks are the wire
// contract. A plain value; pure apart from the nonce of `seal`, and safe from
// any thread. Payloads can hold screen contents and typed text: never log
// them, nor envelopes.
struct RemoteEnvelope {
  static constexpr size_t maximumBytes = 98'304;
  static constexpr size_t maximumPayload = 61'440;
  static constexpr int64_t latestTimestamp = 9'007'199'254'740'000;
  static constexpr int64_t longestLifetime = 30;
  // The fifteen member names, in declaration order.
  static const std::array<std::string_view, 15> keys;

  int64_t v = 1;
  std::string kind;  // "request", "result", "error" or "receipt"
  std::string host;  // id of the host Mac the exchange belongs to
  std::string from;  // id of the sender
  std::string to;    // id of the recipient
  std::string srcEpoch;
  std::string dstEpoch;
  std::string id;   // lower-case UUID version 4
  std::string ref;  // the id answered, or "-"
  RemoteCapability cap = RemoteCapability::statusRead;
  int64_t ts = 0;   // send time, whole seconds since 1970
  int64_t ttl = 0;  // lifetime in seconds, 1 to 30
  std::string iv;
  std::string data;  // ciphertext and tag
  std::string sig;   // raw ECDSA P-256 signature

  // What `seal` needs besides the payload.
  struct Sealing {
    std::string_view kind;
    std::string_view host;
    const RemotePin& to;
    std::string_view sourceEpoch;
    std::string_view destinationEpoch;
    std::string_view ref = "-";
    RemoteCapability cap;
    const RemoteIdentity& identity;
    int64_t now;
    int64_t ttl = longestLifetime;
    std::string_view id;  // the new envelope's id, chosen by the caller
  };

  // Reads a document of exactly the fifteen keys and at most 98,304 bytes
  // (`limited`, `protocolError`); a member of the wrong JSON type or an
  // unknown capability is a decoding failure. Does not validate.
  static Expected<RemoteEnvelope, RemoteError> decode(std::string_view document);
  // The fifteen members in declaration order.
  json::Json toJson() const;

  // The thirteen header lines: the key-derivation context and the cipher's
  // additional data. protocolError for a field with a line break.
  Expected<std::string, RemoteError> header() const;
  // The header, then `iv` and `data`: the bytes the signature covers.
  Expected<std::string, RemoteError> signedBytes() const;

  // Whether the envelope is well formed and current at `now` (whole seconds
  // since 1970): `expired` for version, kind, ids, time or lifetime,
  // `protocolError` for the form of ids, epochs, nonce, signature or data,
  // `limited` for data outside 16 to 65,552 bytes.
  Expected<void, RemoteError> validate(int64_t now) const;

  // The payload, after the envelope, the pin, the sender, the recipient, the
  // capability and the signature have been checked, in that order; no key
  // agreement before the signature has passed.
  Expected<std::vector<uint8_t>, RemoteError> open(const RemoteIdentity& identity, const RemotePin& pin,
                                                   int64_t now) const;

  // A sealed envelope of `payload` (at most 61,440 bytes), or the failure
  // that its own validation finds; never a half-built one.
  static Expected<RemoteEnvelope, RemoteError> seal(std::span<const uint8_t> payload, const Sealing& sealing);

  // The id of the answer to `request`, derived with the caller's `secret`;
  // both must be lower-case UUIDs of version 4.
  static Expected<std::string, RemoteError> resultID(std::string_view request, std::string_view secret);

  friend bool operator==(const RemoteEnvelope&, const RemoteEnvelope&) = default;
};

}  // namespace tw
