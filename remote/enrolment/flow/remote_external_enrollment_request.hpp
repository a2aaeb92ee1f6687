#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/crypto/p256_key.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_challenge.hpp"
#include "remote/enrolment/flow/remote_external_enrollment_scope.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw::RemoteExternalEnrollmentProtocol {

// The controller's signed answer to a challenge: the exact scope it asks
// for, the credential expiry it wants and the key the credential is sealed
// to, signed with the controller's pinned signing key.
struct Request {
  Challenge challenge;
  std::string clientNonce;   // base64url of 32 bytes
  std::string recipientPub;  // base64url of a 65-byte P-256 key-agreement key
  Scope scope;
  int64_t expiresAt = 0;  // whole seconds since 1970; sent as "delegateExp"
  std::string signature;  // sent as "sig"

  // The 9 elements: the domain, "request", the challenge's hash, the nonce,
  // the recipient key, the scope's three lists as received, and the expiry
  // as an integer.
  Expected<std::string, RemoteError> transcript() const;
  // hash of the transcript; the sealed frame names it as "requestHash".
  Expected<std::string, RemoteError> hash() const;

  // expired unless now < expiresAt <= now + the scope's maximum lifetime.
  Expected<void, RemoteError> requireLive(int64_t now) const;

  // The "sealed" frame of `delegateResponse`, exactly {"credential",
  // "expiresAt"} of at most 256 bytes with this request's expiry and an
  // "a1." credential of 32 bytes (protocolError otherwise), encrypted to
  // `recipientPub` with a key agreed with `agreement`, which must be the
  // challenge's host key (forbidden). `iv` is for tests only: every real
  // seal draws a fresh nonce. The response holds a bearer credential: what
  // this function copies of it is wiped; the caller wipes its own.
  Expected<std::string, RemoteError> seal(std::span<const uint8_t> delegateResponse,
                                          const platform::crypto::P256PrivateKey& agreement,
                                          std::optional<std::span<const uint8_t>> iv = std::nullopt) const;
};

// A "request" frame of exactly its ten keys answering `challenge`, checked
// at `now` in this order: its form and the challenge's hash (protocolError);
// the challenge's expiry (expired); distinct peers and recipient key; the
// nonce's and key's sizes (protocolError) and the key's form (forbidden, or
// the cryptographic error); the scope (forbidden); the credential expiry
// present (protocolError) and within the scope's lifetime (expired); and the
// controller's signature over the transcript (forbidden).
Expected<Request, RemoteError> parseRequest(std::string_view bytes, const Challenge& challenge, int64_t now);

}  // namespace tw::RemoteExternalEnrollmentProtocol
