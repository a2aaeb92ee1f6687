#include "platform/runtime/crypto/ecdsa.hpp"

#include <openssl/ecdsa.h>

#include "platform/runtime/crypto/crypto_calls.hpp"
#include "platform/runtime/crypto/openssl_handles.hpp"
#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::platform::crypto {
namespace {

using EcdsaSig = std::unique_ptr<ECDSA_SIG, OpenSslFree<ECDSA_SIG, ECDSA_SIG_free>>;

}  // namespace

Expected<std::vector<uint8_t>, CryptoError> ecdsaDerFromRaw(const EcdsaSignature& raw) {
  releaseThreadStateAtThreadEnd();
  EcdsaSig signature(ECDSA_SIG_new());
  BigNumber r(BN_bin2bn(raw.data(), 32, nullptr));
  BigNumber s(BN_bin2bn(raw.data() + 32, 32, nullptr));
  if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r.get(), s.get()) != 1) {
    return Unexpected{cryptoFailure("ECDSA signature")};
  }
  r.release();  // owned by the signature now
  s.release();
  const int size = i2d_ECDSA_SIG(signature.get(), nullptr);
  if (size <= 0) return Unexpected{cryptoFailure("ECDSA signature encoding")};
  std::vector<uint8_t> der(static_cast<size_t>(size));
  unsigned char* out = der.data();
  if (i2d_ECDSA_SIG(signature.get(), &out) != size) return Unexpected{cryptoFailure("ECDSA signature encoding")};
  return der;
}

Expected<EcdsaSignature, CryptoError> ecdsaRawFromDer(std::span<const uint8_t> der) {
  releaseThreadStateAtThreadEnd();
  const unsigned char* in = der.data();
  const EcdsaSig signature(d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der.size())));
  if (!signature || in != der.data() + der.size()) return Unexpected{cryptoFailure("not a DER ECDSA signature")};
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(signature.get(), &r, &s);
  EcdsaSignature raw{};
  if (BN_bn2binpad(r, raw.data(), 32) != 32 || BN_bn2binpad(s, raw.data() + 32, 32) != 32) {
    return Unexpected{CryptoError{"ECDSA signature values longer than 32 bytes"}};
  }
  return raw;
}

Expected<EcdsaSignature, CryptoError> ecdsaSign(const P256PrivateKey& key, std::span<const uint8_t> message) {
  return ecdsaSign(key, MessagePieces(&message, 1));
}

Expected<EcdsaSignature, CryptoError> ecdsaSign(const P256PrivateKey& key, MessagePieces message) {
  releaseThreadStateAtThreadEnd();
  CryptoCalls::countSignature();
  const DigestContext context(EVP_MD_CTX_new());
  // The key's largest signature sizes the buffer: asking the library for the
  // size first costs, in this version, a second pass over the message.
  const int largest = EVP_PKEY_get_size(key.native());
  if (!context || largest <= 0 ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.native()) != 1) {
    return Unexpected{cryptoFailure("ECDSA signing")};
  }
  // The context ends with this signature: no copy of it to finish.
  EVP_MD_CTX_set_flags(context.get(), EVP_MD_CTX_FLAG_FINALISE);
  for (const auto piece : message) {
    if (EVP_DigestSignUpdate(context.get(), piece.data(), piece.size()) != 1) {
      return Unexpected{cryptoFailure("ECDSA signing")};
    }
  }
  std::vector<uint8_t> der(static_cast<size_t>(largest));
  size_t size = der.size();
  if (EVP_DigestSignFinal(context.get(), der.data(), &size) != 1) return Unexpected{cryptoFailure("ECDSA signing")};
  der.resize(size);
  return ecdsaRawFromDer(der);
}

Expected<bool, CryptoError> ecdsaVerify(const P256PublicKey& key, std::span<const uint8_t> message,
                                        const EcdsaSignature& signature) {
  return ecdsaVerify(key, MessagePieces(&message, 1), signature);
}

Expected<bool, CryptoError> ecdsaVerify(const P256PublicKey& key, MessagePieces message,
                                        const EcdsaSignature& signature) {
  releaseThreadStateAtThreadEnd();
  CryptoCalls::countSignature();
  const auto der = ecdsaDerFromRaw(signature);
  if (!der) return Unexpected{der.error()};
  const DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.native()) != 1) {
    return Unexpected{cryptoFailure("ECDSA verification")};
  }
  EVP_MD_CTX_set_flags(context.get(), EVP_MD_CTX_FLAG_FINALISE);
  for (const auto piece : message) {
    if (EVP_DigestVerifyUpdate(context.get(), piece.data(), piece.size()) != 1) {
      return Unexpected{cryptoFailure("ECDSA verification")};
    }
  }
  const int verified = EVP_DigestVerifyFinal(context.get(), der->data(), der->size());
  // 0 is a signature that does not verify; below 0 the library also reports
  // a malformed one (r or s out of range) as a failure of the call.
  ERR_clear_error();
  return verified == 1;
}

}  // namespace tw::platform::crypto
