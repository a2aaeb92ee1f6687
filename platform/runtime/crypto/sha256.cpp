#include "platform/runtime/crypto/sha256.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "base/byte_span.hpp"
#include "base/hexadecimal.hpp"
#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::platform::crypto {

Sha256Digest sha256(std::span<const uint8_t> bytes) {
  releaseThreadStateAtThreadEnd();
  Sha256Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::fprintf(stderr, "fatal: SHA-256 failed\n");
    std::abort();
  }
  return digest;
}

Sha256Digest sha256(std::string_view bytes) { return sha256(byteSpan(bytes)); }

std::string sha256Hex(std::string_view bytes) { return Hexadecimal::encode(sha256(bytes)); }

}  // namespace tw::platform::crypto
