#include "platform/runtime/crypto/aes_gcm.hpp"

#include <algorithm>
#include <array>
#include <climits>

#include "platform/runtime/crypto/openssl_handles.hpp"
#include "platform/runtime/crypto/thread_state.hpp"
#include "platform/runtime/crypto/random.hpp"

namespace tw::platform::crypto {
namespace {

constexpr size_t kKeySize = 32;

bool fitsInt(size_t size) { return size <= static_cast<size_t>(INT_MAX); }

}  // namespace

Expected<AesGcmSealed, CryptoError> aesGcmSeal(const SecretBytes& key, std::span<const uint8_t> plaintext,
                                               std::span<const uint8_t> additionalData) {
  releaseThreadStateAtThreadEnd();
  auto random = randomBytes(AesGcmNonce{}.size());
  if (!random) return Unexpected{CryptoError{random.error()}};
  AesGcmNonce nonce{};
  std::copy(random->begin(), random->end(), nonce.begin());
  return aesGcmSeal(key, nonce, plaintext, additionalData);
}

Expected<AesGcmSealed, CryptoError> aesGcmSeal(const SecretBytes& key, const AesGcmNonce& nonce,
                                               std::span<const uint8_t> plaintext,
                                               std::span<const uint8_t> additionalData) {
  releaseThreadStateAtThreadEnd();
  if (key.size() != kKeySize || !fitsInt(plaintext.size()) || !fitsInt(additionalData.size())) {
    return Unexpected{CryptoError{"AES-256-GCM: bad key or input size"}};
  }
  AesGcmSealed sealed;
  sealed.nonce = nonce;
  sealed.ciphertextAndTag.resize(plaintext.size() + aesGcmTagSize);
  uint8_t* out = sealed.ciphertextAndTag.data();

  const CipherContext context(EVP_CIPHER_CTX_new());
  int aad = 0;
  int written = 0;
  int finished = 0;
  if (!context || EVP_EncryptInit_ex2(context.get(), EVP_aes_256_gcm(), key.data(), sealed.nonce.data(), nullptr) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &aad, additionalData.data(), static_cast<int>(additionalData.size())) !=
          1 ||
      (!plaintext.empty() &&
       EVP_EncryptUpdate(context.get(), out, &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1) ||
      EVP_EncryptFinal_ex(context.get(), out + written, &finished) != 1 ||
      static_cast<size_t>(written + finished) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, aesGcmTagSize, out + plaintext.size()) != 1) {
    return Unexpected{cryptoFailure("AES-256-GCM encryption")};
  }
  return sealed;
}

Expected<std::vector<uint8_t>, CryptoError> aesGcmOpen(const SecretBytes& key, std::span<const uint8_t> nonce,
                                                       std::span<const uint8_t> ciphertextAndTag,
                                                       std::span<const uint8_t> additionalData) {
  releaseThreadStateAtThreadEnd();
  if (key.size() != kKeySize || nonce.size() != AesGcmNonce{}.size() || ciphertextAndTag.size() < aesGcmTagSize ||
      !fitsInt(ciphertextAndTag.size()) || !fitsInt(additionalData.size())) {
    return Unexpected{CryptoError{"AES-256-GCM: bad key, nonce or input size"}};
  }
  const size_t size = ciphertextAndTag.size() - aesGcmTagSize;
  std::array<uint8_t, aesGcmTagSize> tag{};
  std::copy(ciphertextAndTag.begin() + static_cast<std::ptrdiff_t>(size), ciphertextAndTag.end(), tag.begin());
  // Decrypted bytes are wiped unless the tag passes: nothing unauthenticated
  // is left behind in freed memory.
  std::vector<uint8_t> plaintext(size);
  const auto refused = [&plaintext](const char* what) {
    wipeSecret(plaintext);
    return Unexpected{cryptoFailure(what)};
  };
  const CipherContext context(EVP_CIPHER_CTX_new());
  int aad = 0;
  int written = 0;
  int finished = 0;
  if (!context || EVP_DecryptInit_ex2(context.get(), EVP_aes_256_gcm(), key.data(), nonce.data(), nullptr) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &aad, additionalData.data(), static_cast<int>(additionalData.size())) !=
          1 ||
      (size > 0 && EVP_DecryptUpdate(context.get(), plaintext.data(), &written, ciphertextAndTag.data(),
                                     static_cast<int>(size)) != 1) ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, aesGcmTagSize, tag.data()) != 1) {
    return refused("AES-256-GCM decryption");
  }
  // The tag decides: nothing decrypted leaves before it has passed.
  if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &finished) != 1) {
    return refused("AES-256-GCM authentication");
  }
  return plaintext;
}

}  // namespace tw::platform::crypto
