#include "platform/runtime/crypto/base64.hpp"

#include <openssl/evp.h>

namespace tw::platform::crypto {

std::string base64Encode(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return {};
  // Four characters per started group of three bytes, and the terminator
  // that EVP_EncodeBlock writes.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                      static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(written));
  return text;
}

std::optional<std::vector<uint8_t>> canonicalBase64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<uint8_t>{};
  // EVP_DecodeBlock skips surrounding white space and writes the padding's
  // bytes as zeroes, so the canonical form is decided by encoding again.
  std::vector<uint8_t> bytes(3 * (text.size() / 4));
  const int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0 || static_cast<size_t>(written) != bytes.size()) return std::nullopt;
  const size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  bytes.resize(bytes.size() - padding);
  if (base64Encode(bytes) != text) return std::nullopt;
  return bytes;
}

}  // namespace tw::platform::crypto
