#include "platform/runtime/crypto/hkdf.hpp"

#include <openssl/core_names.h>

#include "platform/runtime/crypto/openssl_handles.hpp"
#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::platform::crypto {
namespace {

using Kdf = std::unique_ptr<EVP_KDF, OpenSslFree<EVP_KDF, EVP_KDF_free>>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, OpenSslFree<EVP_KDF_CTX, EVP_KDF_CTX_free>>;

// OSSL_PARAM takes non-const pointers to what it only reads.
void* readOnly(std::span<const uint8_t> bytes) { return const_cast<uint8_t*>(bytes.data()); }

}  // namespace

Expected<SecretBytes, CryptoError> hkdfSha256(std::span<const uint8_t> inputKey, std::span<const uint8_t> salt,
                                              std::span<const uint8_t> info, size_t length) {
  releaseThreadStateAtThreadEnd();
  const Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  const KdfContext context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!context) return Unexpected{cryptoFailure("HKDF")};
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, readOnly(inputKey), inputKey.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, readOnly(salt), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, readOnly(info), info.size()),
      OSSL_PARAM_construct_end(),
  };
  SecretBytes out(length);
  if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) return Unexpected{cryptoFailure("HKDF")};
  return out;
}

}  // namespace tw::platform::crypto
