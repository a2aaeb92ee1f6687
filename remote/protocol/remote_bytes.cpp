#include "remote/protocol/remote_bytes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/byte_span.hpp"
#include "base/uuid_text.hpp"
#include "platform/crypto/sha256.hpp"

namespace tw {
namespace {

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of a character of the URL-safe alphabet, or -1 for any other
// byte (padding, "+", "/" and white space included).
int urlValue(char c) {
  static const std::array<int8_t, 256> values = [] {
    std::array<int8_t, 256> out{};
    out.fill(-1);
    for (int i = 0; i < 64; ++i) out[static_cast<unsigned char>(kUrlAlphabet[i])] = static_cast<int8_t>(i);
    return out;
  }();
  return values[static_cast<unsigned char>(c)];
}

}  // namespace

std::string RemoteBytes::encode(std::span<const uint8_t> bytes) {
  // Base64 of RFC 4648 written directly in the URL-safe alphabet, without
  // the padding that would follow: 4 characters per 3 bytes, 2 or 3 for the
  // last 1 or 2.
  const size_t whole = bytes.size() / 3;
  const size_t rest = bytes.size() % 3;
  std::string text(whole * 4 + (rest ? rest + 1 : 0), '\0');
  char* out = text.data();
  const uint8_t* in = bytes.data();
  for (size_t i = 0; i < whole; ++i, in += 3) {
    const uint32_t group = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    *out++ = kUrlAlphabet[group >> 18];
    *out++ = kUrlAlphabet[(group >> 12) & 0x3F];
    *out++ = kUrlAlphabet[(group >> 6) & 0x3F];
    *out++ = kUrlAlphabet[group & 0x3F];
  }
  if (rest) {
    const uint32_t group = (uint32_t{in[0]} << 16) | (rest == 2 ? uint32_t{in[1]} << 8 : 0);
    *out++ = kUrlAlphabet[group >> 18];
    *out++ = kUrlAlphabet[(group >> 12) & 0x3F];
    if (rest == 2) *out++ = kUrlAlphabet[(group >> 6) & 0x3F];
  }
  return text;
}

std::string RemoteBytes::encode(std::string_view bytes) { return encode(byteSpan(bytes)); }

Expected<std::vector<uint8_t>, RemoteError> RemoteBytes::decode(std::string_view text, std::optional<size_t> count) {
  const auto refused = Unexpected{RemoteError(RemoteFailure::protocolError)};
  // 1. Only the URL-safe alphabet, and something of it.
  if (text.empty()) return refused;
  for (const char c : text) {
    if (urlValue(c) < 0) return refused;
  }
  // 2. One character alone cannot hold a byte.
  if (text.size() % 4 == 1) return refused;
  // 3. Standard base64 decoding, read in the URL-safe alphabet: the same as
  // swapping "-" and "_" for "+" and "/" and padding to a multiple of 4.
  std::vector<uint8_t> bytes(text.size() / 4 * 3 + (text.size() % 4 ? text.size() % 4 - 1 : 0));
  uint8_t* out = bytes.data();
  uint32_t group = 0;
  size_t held = 0;
  for (const char c : text) {
    group = (group << 6) | static_cast<uint32_t>(urlValue(c));
    if (++held == 4) {
      *out++ = static_cast<uint8_t>(group >> 16);
      *out++ = static_cast<uint8_t>(group >> 8);
      *out++ = static_cast<uint8_t>(group);
      group = 0;
      held = 0;
    }
  }
  if (held > 0) {
    group <<= 6 * (4 - held);
    *out++ = static_cast<uint8_t>(group >> 16);
    if (held == 3) *out++ = static_cast<uint8_t>(group >> 8);
  }
  // 4. One text per byte string: the text must be the encoding of its bytes,
  // which refuses unused bits that are not zero.
  if (encode(bytes) != text) return refused;
  // 5. The length the caller needs.
  if (count && bytes.size() != *count) return refused;
  return bytes;
}

Expected<std::string, RemoteError> RemoteBytes::transcript(std::span<const std::string_view> fields) {
  size_t size = 1;
  for (const std::string_view field : fields) {
    const bool breaksLine = std::any_of(field.begin(), field.end(), [](char c) { return c == '\n' || c == '\r'; });
    if (breaksLine) return Unexpected{RemoteError(RemoteFailure::protocolError)};
    size += field.size() + 1;
  }
  std::string out;
  out.reserve(size);
  for (const std::string_view field : fields) {
    out.append(field);
    out.push_back('\n');
  }
  if (fields.empty()) out.push_back('\n');
  return out;
}

std::string RemoteBytes::id(std::span<const uint8_t> bytes) { return encode(platform::crypto::sha256(bytes)); }

bool RemoteBytes::uuid(std::string_view text) {
  return isUuidText(text, UuidCase::lower) && text[14] == '4' &&
         (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

}  // namespace tw
