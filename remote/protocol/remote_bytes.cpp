#include "remote/protocol/remote_bytes.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/byte_span.hpp"
#include "base/uuid_text.hpp"
#include "platform/runtime/crypto/sha256.hpp"

namespace tw {
namespace {

constexpr char kUrlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of a character of the URL-safe alphabet, or -1 for any other
// byte (padding, "+", "/" and white space included).
constexpr std::array<int8_t, 256> kUrlValues = [] {
  std::array<int8_t, 256> out{};
  out.fill(-1);
  for (int i = 0; i < 64; ++i) out[static_cast<unsigned char>(kUrlAlphabet[i])] = static_cast<int8_t>(i);
  return out;
}();

// Four characters at once: each table holds a character's six bits already
// in place within the 24-bit group, and a bit above them for a character
// outside the alphabet, so one test refuses any of the four.
constexpr uint32_t kOutside = 1u << 24;
constexpr std::array<std::array<uint32_t, 256>, 4> kPlacedValues = [] {
  std::array<std::array<uint32_t, 256>, 4> out{};
  for (int place = 0; place < 4; ++place) {
    for (int c = 0; c < 256; ++c) {
      const int value = kUrlValues[c];
      out[place][c] = value < 0 ? kOutside : static_cast<uint32_t>(value) << (18 - 6 * place);
    }
  }
  return out;
}();

// Two characters for every 12 bits, so that a group of three bytes takes two
// lookups instead of four.
constexpr std::array<std::array<char, 2>, 4096> kUrlPairs = [] {
  std::array<std::array<char, 2>, 4096> out{};
  for (int bits = 0; bits < 4096; ++bits) out[bits] = {kUrlAlphabet[bits >> 6], kUrlAlphabet[bits & 0x3F]};
  return out;
}();

int urlValue(char c) { return kUrlValues[static_cast<unsigned char>(c)]; }

uint32_t placedGroup(const char* in) {
  const auto at = [in](int n) { return static_cast<unsigned char>(in[n]); };
  return kPlacedValues[0][at(0)] | kPlacedValues[1][at(1)] | kPlacedValues[2][at(2)] | kPlacedValues[3][at(3)];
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
    std::memcpy(out, kUrlPairs[group >> 12].data(), 2);
    std::memcpy(out + 2, kUrlPairs[group & 0xFFF].data(), 2);
    out += 4;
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
  // Something of the alphabet, and never one character alone, which cannot
  // hold a byte.
  if (text.empty() || text.size() % 4 == 1) return refused;
  const size_t tail = text.size() % 4;
  const size_t size = text.size() / 4 * 3 + (tail ? tail - 1 : 0);
  // The length the caller needs, before any work.
  if (count && size != *count) return refused;
  // Standard base64 decoding, read in the URL-safe alphabet: the same as
  // swapping "-" and "_" for "+" and "/" and padding to a multiple of 4.
  // Any byte outside the alphabet (padding, "+", "/", white space) refuses.
  std::vector<uint8_t> bytes(size);
  uint8_t* out = bytes.data();
  const char* in = text.data();
  const char* const whole = in + (text.size() - tail);
  for (; in != whole; in += 4) {
    const uint32_t group = placedGroup(in);
    if (group & kOutside) return refused;
    *out++ = static_cast<uint8_t>(group >> 16);
    *out++ = static_cast<uint8_t>(group >> 8);
    *out++ = static_cast<uint8_t>(group);
  }
  if (tail) {
    const int a = urlValue(in[0]), b = urlValue(in[1]), c = tail == 3 ? urlValue(in[2]) : 0;
    if ((a | b | c) < 0) return refused;
    // One text per byte string: the bits past the last byte must be zero,
    // or two texts would decode alike.
    const uint32_t group = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6);
    if ((tail == 2 ? group & 0xFFFF : group & 0xFF) != 0) return refused;
    *out++ = static_cast<uint8_t>(group >> 16);
    if (tail == 3) *out++ = static_cast<uint8_t>(group >> 8);
  }
  return bytes;
}

Expected<std::string, RemoteError> RemoteBytes::transcript(std::span<const std::string_view> fields) {
  size_t size = 1;
  for (const std::string_view field : fields) {
    // memchr, twice, because a payload field can run to 87 KB.
    const bool breaksLine = !field.empty() && (std::memchr(field.data(), '\n', field.size()) != nullptr ||
                                               std::memchr(field.data(), '\r', field.size()) != nullptr);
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
