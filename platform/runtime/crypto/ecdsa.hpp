#pragma once

// ECDSA over P-256 with SHA-256, with signatures in the raw form: r then s,
// 32 bytes each, big-endian.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/crypto/crypto_error.hpp"
#include "platform/runtime/crypto/p256_key.hpp"

namespace tw::platform::crypto {

using EcdsaSignature = std::array<uint8_t, 64>;
// A message given as consecutive pieces, signed and verified as the bytes of
// all of them in order, so that a long message need not be joined first.
using MessagePieces = std::span<const std::span<const uint8_t>>;

Expected<EcdsaSignature, CryptoError> ecdsaSign(const P256PrivateKey& key, std::span<const uint8_t> message);
Expected<EcdsaSignature, CryptoError> ecdsaSign(const P256PrivateKey& key, MessagePieces message);

// true for a valid signature of `message`, false for any other 64 bytes; an
// error only when the library fails.
Expected<bool, CryptoError> ecdsaVerify(const P256PublicKey& key, std::span<const uint8_t> message,
                                        const EcdsaSignature& signature);
Expected<bool, CryptoError> ecdsaVerify(const P256PublicKey& key, MessagePieces message,
                                        const EcdsaSignature& signature);

// The two forms of one signature: raw (r ‖ s) and the DER sequence that
// OpenSSL signs and verifies.
Expected<std::vector<uint8_t>, CryptoError> ecdsaDerFromRaw(const EcdsaSignature& raw);
Expected<EcdsaSignature, CryptoError> ecdsaRawFromDer(std::span<const uint8_t> der);

}  // namespace tw::platform::crypto
