#pragma once

// AES-256-GCM with a 12-byte nonce and a 16-byte tag.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/crypto/crypto_error.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"

namespace tw::platform::crypto {

using AesGcmNonce = std::array<uint8_t, 12>;
inline constexpr size_t aesGcmTagSize = 16;

struct AesGcmSealed {
  AesGcmNonce nonce;
  std::vector<uint8_t> ciphertextAndTag;  // the ciphertext immediately followed by the tag
};

// Encrypts under a 32-byte key with a fresh nonce from the system's secure
// random source; a nonce never repeats under one key by the caller's choice.
Expected<AesGcmSealed, CryptoError> aesGcmSeal(const SecretBytes& key, std::span<const uint8_t> plaintext,
                                               std::span<const uint8_t> additionalData);

// Encrypts with the caller's nonce, for a protocol that fixes its nonce or a
// test that needs known output. The caller alone keeps a nonce from being used
// twice under one key; every other caller takes the form above.
Expected<AesGcmSealed, CryptoError> aesGcmSeal(const SecretBytes& key, const AesGcmNonce& nonce,
                                               std::span<const uint8_t> plaintext,
                                               std::span<const uint8_t> additionalData);

// Decrypts and authenticates. No plaintext is given unless the tag verifies.
Expected<std::vector<uint8_t>, CryptoError> aesGcmOpen(const SecretBytes& key, std::span<const uint8_t> nonce,
                                                       std::span<const uint8_t> ciphertextAndTag,
                                                       std::span<const uint8_t> additionalData);

}  // namespace tw::platform::crypto
