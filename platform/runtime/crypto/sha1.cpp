#include "platform/runtime/crypto/sha1.hpp"

#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "base/byte_span.hpp"
#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::platform::crypto {

Sha1Digest sha1(std::span<const uint8_t> bytes) {
  releaseThreadStateAtThreadEnd();
  Sha1Digest digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
      length != digest.size()) {
    std::fprintf(stderr, "fatal: SHA-1 failed\n");
    std::abort();
  }
  return digest;
}

Sha1Digest sha1(std::string_view bytes) { return sha1(byteSpan(bytes)); }

}  // namespace tw::platform::crypto
