#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform::crypto {

// Standard base64 (RFC 4648's alphabet with "+" and "/"), padded with "="
// and written as one unbroken line.
std::string base64Encode(std::span<const uint8_t> bytes);

// The bytes of `text` when it is standard base64 in its one canonical form:
// only the alphabet, padded to whole groups of four, no white space, and
// unused final bits zero, so that encoding the bytes again gives `text`
// itself. A digest compared as text then has exactly one spelling.
std::optional<std::vector<uint8_t>> canonicalBase64Decode(std::string_view text);

}  // namespace tw::platform::crypto
