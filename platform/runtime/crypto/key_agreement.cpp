#include "platform/runtime/crypto/key_agreement.hpp"

#include "platform/runtime/crypto/crypto_calls.hpp"
#include "platform/runtime/crypto/openssl_handles.hpp"
#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::platform::crypto {

Expected<SecretBytes, CryptoError> p256SharedSecret(const P256PrivateKey& own, const P256PublicKey& peer) {
  releaseThreadStateAtThreadEnd();
  CryptoCalls::countAgreement();
  const PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, own.native(), nullptr));
  size_t size = 0;
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      // Every P256PublicKey was checked when it was made (imported points in
      // `fromX963`, the rest from private keys), so the peer is not checked
      // again here.
      EVP_PKEY_derive_set_peer_ex(context.get(), peer.native(), 0) != 1 ||
      EVP_PKEY_derive(context.get(), nullptr, &size) != 1 || size != 32) {
    return Unexpected{cryptoFailure("P-256 key agreement")};
  }
  SecretBytes secret(size);
  if (EVP_PKEY_derive(context.get(), secret.data(), &size) != 1 || size != secret.size()) {
    return Unexpected{cryptoFailure("P-256 key agreement")};
  }
  return secret;
}

}  // namespace tw::platform::crypto
