#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tw::platform::crypto {

// Standard base64 (RFC 4648's alphabet with "+" and "/"), padded with "="
// and written as one unbroken line.
std::string base64Encode(std::span<const uint8_t> bytes);

}  // namespace tw::platform::crypto
