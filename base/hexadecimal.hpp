#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tw {

// Lower-case hexadecimal text of bytes, shared by digests, revisions and
// fingerprints so that every writer spells them the same way.
struct Hexadecimal {
  // Two characters per byte, high nibble first; empty input gives "".
  static std::string encode(std::span<const uint8_t> bytes);
  static std::string encode(std::string_view bytes);
};

}  // namespace tw
