#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/expected.hpp"
#include "platform/runtime/crypto/crypto_error.hpp"

namespace tw::platform::crypto {

using HmacSha256Code = std::array<uint8_t, 32>;

// HMAC with SHA-256 of `message` under `key`.
Expected<HmacSha256Code, CryptoError> hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message);

}  // namespace tw::platform::crypto
