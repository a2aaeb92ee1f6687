#include "platform/runtime/crypto/hmac.hpp"

#include <openssl/core_names.h>

#include "platform/runtime/crypto/openssl_handles.hpp"
#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::platform::crypto {
namespace {

using Mac = std::unique_ptr<EVP_MAC, OpenSslFree<EVP_MAC, EVP_MAC_free>>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, OpenSslFree<EVP_MAC_CTX, EVP_MAC_CTX_free>>;

}  // namespace

Expected<HmacSha256Code, CryptoError> hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message) {
  releaseThreadStateAtThreadEnd();
  const Mac mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  const MacContext context(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  HmacSha256Code code{};
  size_t length = 0;
  if (!context || EVP_MAC_init(context.get(), key.data(), key.size(), params) != 1 ||
      EVP_MAC_update(context.get(), message.data(), message.size()) != 1 ||
      EVP_MAC_final(context.get(), code.data(), &length, code.size()) != 1 || length != code.size()) {
    return Unexpected{cryptoFailure("HMAC-SHA256")};
  }
  return code;
}

}  // namespace tw::platform::crypto
