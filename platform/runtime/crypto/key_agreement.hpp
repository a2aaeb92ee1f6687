#pragma once

#include "base/expected.hpp"
#include "platform/runtime/crypto/crypto_error.hpp"
#include "platform/runtime/crypto/p256_key.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"

namespace tw::platform::crypto {

// The P-256 Diffie-Hellman shared secret of one party's private key and the
// other party's public key: the 32-byte x coordinate of the shared point.
Expected<SecretBytes, CryptoError> p256SharedSecret(const P256PrivateKey& own, const P256PublicKey& peer);

}  // namespace tw::platform::crypto
