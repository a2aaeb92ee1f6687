#include "platform/crypto/base64.hpp"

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

}  // namespace tw::platform::crypto
