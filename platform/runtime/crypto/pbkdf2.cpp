#include "platform/runtime/crypto/pbkdf2.hpp"

#include <openssl/evp.h>

#include <climits>

#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::platform::crypto {

Expected<SecretBytes, CryptoError> pbkdf2Sha256(std::string_view password, std::span<const uint8_t> salt,
                                                uint32_t iterations, size_t length) {
  releaseThreadStateAtThreadEnd();
  if (iterations == 0 || iterations > INT_MAX || password.size() > INT_MAX || salt.size() > INT_MAX ||
      length == 0 || length > INT_MAX) {
    return Unexpected{CryptoError{"PBKDF2: parameters out of range"}};
  }
  SecretBytes derived(length);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length), derived.data()) != 1) {
    return Unexpected{CryptoError{"PBKDF2: derivation failed"}};
  }
  return derived;
}

}  // namespace tw::platform::crypto
