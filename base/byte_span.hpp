#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tw {

// The bytes of a text, for the byte functions (digests, signatures, ciphers)
// that take spans of bytes.
inline std::span<const uint8_t> byteSpan(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace tw
