#include "platform/runtime/crypto/ed25519.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/runtime/crypto/openssl_handles.hpp"
#include "platform/runtime/crypto/thread_state.hpp"

namespace tw::platform::crypto {
namespace {

[[noreturn]] void abortOnBrokenEd25519Key(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

}  // namespace

Expected<Ed25519PrivateKey, CryptoError> Ed25519PrivateKey::generate() {
  releaseThreadStateAtThreadEnd();
  const PkeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &key) != 1) {
    return Unexpected{cryptoFailure("Ed25519 key generation")};
  }
  return Ed25519PrivateKey(sharedKey(PkeyHandle(key)));
}

Expected<Ed25519PrivateKey, CryptoError> Ed25519PrivateKey::fromRaw(std::span<const uint8_t> raw) {
  releaseThreadStateAtThreadEnd();
  if (raw.size() != rawSize) return Unexpected{CryptoError{"an Ed25519 private key is 32 bytes"}};
  PkeyHandle key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
  if (!key) return Unexpected{cryptoFailure("not an Ed25519 private key")};
  return Ed25519PrivateKey(sharedKey(std::move(key)));
}

SecretBytes Ed25519PrivateKey::raw() const {
  releaseThreadStateAtThreadEnd();
  SecretBytes out(rawSize);
  size_t length = out.size();
  if (EVP_PKEY_get_raw_private_key(key_.get(), out.data(), &length) != 1 || length != rawSize) {
    abortOnBrokenEd25519Key("an Ed25519 key without its private bytes");  // every key of this wrapper has them
  }
  return out;
}

Ed25519PublicBytes Ed25519PrivateKey::publicRaw() const {
  releaseThreadStateAtThreadEnd();
  Ed25519PublicBytes out{};
  size_t length = out.size();
  if (EVP_PKEY_get_raw_public_key(key_.get(), out.data(), &length) != 1 || length != out.size()) {
    abortOnBrokenEd25519Key("an Ed25519 key without its public key");
  }
  return out;
}

Expected<Ed25519Signature, CryptoError> Ed25519PrivateKey::sign(std::span<const uint8_t> message) const {
  releaseThreadStateAtThreadEnd();
  const DigestContext context(EVP_MD_CTX_new());
  Ed25519Signature out{};
  size_t length = out.size();
  // Ed25519 hashes the message itself: no digest is named, and the message
  // goes in one piece.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), out.data(), &length, message.data(), message.size()) != 1 ||
      length != out.size()) {
    return Unexpected{cryptoFailure("Ed25519 signature")};
  }
  return out;
}

bool Ed25519::verify(std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
                     std::span<const uint8_t> signature) {
  releaseThreadStateAtThreadEnd();
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  const PkeyHandle key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  const DigestContext context(EVP_MD_CTX_new());
  const bool valid = key && context &&
                     EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                     EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                                      message.size()) == 1;
  ERR_clear_error();
  return valid;
}

}  // namespace tw::platform::crypto
