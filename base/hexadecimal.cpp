#include "base/hexadecimal.hpp"

#include "base/byte_span.hpp"

namespace tw {

std::string Hexadecimal::encode(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

std::string Hexadecimal::encode(std::string_view bytes) { return encode(byteSpan(bytes)); }

}  // namespace tw
