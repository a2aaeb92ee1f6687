#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tw::platform::crypto {

using Sha256Digest = std::array<uint8_t, 32>;

// The SHA-256 digest of `bytes`. Hashing cannot fail short of a broken
// library, and a wrong digest would silently mismatch stored ones, so a
// failure ends the process.
Sha256Digest sha256(std::span<const uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// The digest as 64 lower-case hexadecimal digits, high nibble first.
std::string sha256Hex(std::string_view bytes);

}  // namespace tw::platform::crypto
