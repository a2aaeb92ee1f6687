#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/crypto/crypto_error.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"

namespace tw::platform::crypto {

// PBKDF2 with HMAC-SHA256 (RFC 8018): `length` bytes derived from `password`
// and `salt` over `iterations` rounds. The result is itself secret.
Expected<SecretBytes, CryptoError> pbkdf2Sha256(std::string_view password, std::span<const uint8_t> salt,
                                                uint32_t iterations, size_t length);

}  // namespace tw::platform::crypto
