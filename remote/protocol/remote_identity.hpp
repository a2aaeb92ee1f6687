#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/crypto/p256_key.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// This Mac's (or a controller's) identity in the remote protocol: a P-256
// signing key that authenticates what it sends and a separate P-256
// key-agreement key from which message keys are derived. Immutable; any
// thread may use it. The private keys leave the process only through the
// remote configuration's store.
class RemoteIdentity {
 public:
  // A new identity. Its signing key admits the compact point representation
  // (its public y is the smaller of y and p - y).
  static Expected<RemoteIdentity, RemoteError> generate();
  // The identity of two raw 32-byte private scalars; a scalar that is no
  // valid P-256 private key fails with the cryptographic error.
  static Expected<RemoteIdentity, RemoteError> fromScalars(std::span<const uint8_t> signing,
                                                           std::span<const uint8_t> agreement);

  const platform::crypto::P256PrivateKey& signing() const { return signing_; }
  const platform::crypto::P256PrivateKey& agreement() const { return agreement_; }

  // RemoteBytes.id of the signing public key: 43 characters. Every envelope
  // names it, so it is worked out once, with the identity.
  const std::string& id() const { return id_; }
  // The public keys as base64url of their 65 X9.63 bytes: 87 characters.
  std::string signKey() const;
  std::string boxKey() const;

 private:
  RemoteIdentity(platform::crypto::P256PrivateKey signing, platform::crypto::P256PrivateKey agreement);

  platform::crypto::P256PrivateKey signing_;
  platform::crypto::P256PrivateKey agreement_;
  std::string id_;
};

}  // namespace tw
