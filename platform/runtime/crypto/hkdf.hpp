#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/expected.hpp"
#include "platform/runtime/crypto/crypto_error.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"

namespace tw::platform::crypto {

// HKDF with SHA-256 (RFC 5869): `length` bytes from the input keying
// material, the salt and the info.
Expected<SecretBytes, CryptoError> hkdfSha256(std::span<const uint8_t> inputKey, std::span<const uint8_t> salt,
                                              std::span<const uint8_t> info, size_t length);

}  // namespace tw::platform::crypto
