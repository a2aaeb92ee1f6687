#include "remote/protocol/remote_bytes.hpp"

#include <array>

#include "base/byte_span.hpp"
#include "base/uuid_text.hpp"
#include "platform/crypto/sha256.hpp"

namespace tw {
namespace {

constexpr char kStandardAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool isBase64UrlCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The value of a character of the standard alphabet, or -1.
int standardValue(char c) {
  static const std::array<int, 256> values = [] {
    std::array<int, 256> out{};
    out.fill(-1);
    for (int i = 0; i < 64; ++i) out[static_cast<unsigned char>(kStandardAlphabet[i])] = i;
    return out;
  }();
  return values[static_cast<unsigned char>(c)];
}

// Standard base64 with padding, as RFC 4648 writes it.
std::string standardEncode(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    const uint32_t group = (uint32_t{bytes[i]} << 16) | (n > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (n > 2 ? uint32_t{bytes[i + 2]} : 0);
    for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kStandardAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
  }
  return out;
}

// Standard base64 whose length is a multiple of 4, with at most two padding
// characters at the end; nothing for any other text.
std::optional<std::vector<uint8_t>> standardDecode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t padding = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const int value = k < 4 - padding ? standardValue(text[i + k]) : 0;
      if (value < 0) return std::nullopt;
      group = (group << 6) | static_cast<uint32_t>(value);
    }
    for (size_t k = 0; k < 3 - padding; ++k) out.push_back(static_cast<uint8_t>(group >> (16 - 8 * k)));
  }
  return out;
}

}  // namespace

std::string RemoteBytes::encode(std::span<const uint8_t> bytes) {
  std::string text = standardEncode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::string RemoteBytes::encode(std::string_view bytes) { return encode(byteSpan(bytes)); }

Expected<std::vector<uint8_t>, RemoteError> RemoteBytes::decode(std::string_view text, std::optional<size_t> count) {
  const auto refused = Unexpected{RemoteError(RemoteFailure::protocolError)};
  // 1. Only the URL-safe alphabet, and something of it.
  if (text.empty()) return refused;
  for (const char c : text) {
    if (!isBase64UrlCharacter(c)) return refused;
  }
  // 2. One character alone cannot hold a byte.
  if (text.size() % 4 == 1) return refused;
  // 3. Back to the standard alphabet and padding, and decode.
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (standard.size() % 4 != 0) standard.push_back('=');
  auto bytes = standardDecode(standard);
  if (!bytes) return refused;
  // 4. One text per byte string: unused bits must be zero.
  if (encode(*bytes) != text) return refused;
  // 5. The length the caller needs.
  if (count && bytes->size() != *count) return refused;
  return std::move(*bytes);
}

Expected<std::string, RemoteError> RemoteBytes::transcript(std::span<const std::string_view> fields) {
  size_t size = 1;
  for (const std::string_view field : fields) {
    if (field.find_first_of("\n\r") != std::string_view::npos) return Unexpected{RemoteError(RemoteFailure::protocolError)};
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
