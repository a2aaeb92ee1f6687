#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_identity.hpp"
#include "remote/protocol/remote_pin.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {

// The public half of one party of an enrolment: its id and its two P-256
// public keys as base64url. A Peer exists only in validated form: both keys
// 65 bytes (protocolError) of the uncompressed form (forbidden), different
// texts (forbidden), the id the hash of the signing key (forbidden), and
// both points on the curve (the cryptographic error), checked in that order.
// A plain value; any thread.
class Peer {
 public:
  static Expected<Peer, RemoteError> make(std::string id, std::string signKey, std::string boxKey);
  // From a decoded frame member, which must be an object of exactly the
  // three texts `id`, `signKey` and `boxKey` (protocolError otherwise).
  static Expected<Peer, RemoteError> fromObject(const nlohmann::json& value);
  static Expected<Peer, RemoteError> of(const RemoteIdentity& identity);
  // The pin's keys; its capabilities play no part.
  static Expected<Peer, RemoteError> of(const RemotePin& pin);

  const std::string& id() const { return id_; }
  const std::string& signKey() const { return signKey_; }
  const std::string& boxKey() const { return boxKey_; }

  // {"id", "signKey", "boxKey"}.
  nlohmann::json object() const;

  friend bool operator==(const Peer&, const Peer&) = default;

 private:
  Peer(std::string id, std::string signKey, std::string boxKey)
      : id_(std::move(id)), signKey_(std::move(signKey)), boxKey_(std::move(boxKey)) {}

  std::string id_;
  std::string signKey_;
  std::string boxKey_;
};

// forbidden unless the peers have different ids, their four keys are four
// different texts, and `recipient`, when given, is none of them.
Expected<void, RemoteError> distinct(const Peer& a, const Peer& b,
                                     std::optional<std::string_view> recipient = std::nullopt);

// Nothing when `signature`, 64 raw bytes, is the signer's ECDSA P-256
// signature of `message`; forbidden when it is not (any other 64 bytes
// included), protocolError for another size.
Expected<void, RemoteError> requireSignedBy(const Peer& signer, std::string_view message,
                                            std::span<const uint8_t> signature);

// What the person compares with the controller's own display: the hash of
// the 65 signing-key bytes followed by the 65 key-agreement bytes (43
// characters); protocolError for a key that is not 65 bytes.
Expected<std::string, RemoteError> fingerprint(const Peer& peer);

}  // namespace tw::RemoteExternalEnrollmentProtocol
