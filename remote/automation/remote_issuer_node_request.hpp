#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/crypto/p256_key.hpp"
#include "remote/automation/remote_automation_grant_request.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw::RemoteIssuerNodeChannel {

// The first element of every transcript; with "/seal" appended, the label
// of the sealing key.
inline constexpr std::string_view domain = "TWK-ISSUER-NODE/1";

// The client's request for a delegated credential, the third line of the
// conversation: the grant it asks for, bound to the conversation's two
// nonces, to the relay origin and host it names and to the key the reply is
// sealed to, with the controller's signature over the transcript of all of
// them. Immutable.
class Request {
 public:
  // The request of `line` (without its line feed) in the conversation of
  // `clientNonce` and `issuerNonce`: exactly the eleven members, "v" the bare
  // integer 1, "phase" "request", "caps" already sorted, both nonces the
  // conversation's, every byte value canonical base64url of its size and
  // the recipient key a point of P-256. "protocol" for these; the grant
  // contract's refusals (at `now`, whole seconds since 1970) and the key's
  // error pass through.
  static Expected<Request, RemoteError> init(std::string_view line, std::string_view clientNonce,
                                             std::string_view issuerNonce, int64_t now);

  // The request comes from the pinned controller whose signing key is
  // `controllerSignKey` (base64url of 65 X9.63 bytes), for this host at
  // `origin`: the texts equal as they are, the key's id the request's
  // device, and the signature valid over the transcript. "forbidden" for a
  // mismatch, "protocol" for a key or signature of the wrong size; the key's
  // error passes through.
  Expected<void, RemoteError> authenticate(std::string_view origin, std::string_view hostID,
                                           std::string_view controllerSignKey) const;

  // The reply line (without its line feed) that carries `plaintext`, the
  // relay's credential reply, sealed to the recipient key: `agreement` and
  // that key agree a secret, HKDF-SHA256 (salt: the transcript's digest)
  // makes the key, and AES-256-GCM seals the bytes as they are under a fresh
  // nonce with the transcript as additional data. The plaintext must be
  // exactly {"credential","expiresAt"}, a prefixed credential of 32 bytes
  // and the request's expiry ("protocol" otherwise).
  Expected<std::string, RemoteError> seal(std::span<const uint8_t> plaintext,
                                          const platform::crypto::P256PrivateKey& agreement) const;

  const RemoteAutomationGrantContract::Request& value() const { return value_; }
  const std::string& origin() const { return origin_; }
  const std::string& hostID() const { return hostID_; }
  const std::string& clientNonce() const { return clientNonce_; }
  const std::string& issuerNonce() const { return issuerNonce_; }
  const std::string& recipientPublicKey() const { return recipientPublicKey_; }
  const std::string& signature() const { return signature_; }
  std::vector<uint8_t> transcript() const { return {transcript_.begin(), transcript_.end()}; }

 private:
  Request(RemoteAutomationGrantContract::Request value) : value_(std::move(value)) {}

  RemoteAutomationGrantContract::Request value_;
  std::string origin_;
  std::string hostID_;
  std::string clientNonce_;
  std::string issuerNonce_;
  std::string recipientPublicKey_;
  std::string signature_;
  std::string transcript_;
};

}  // namespace tw::RemoteIssuerNodeChannel
