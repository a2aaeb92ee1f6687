#pragma once

// Ed25519 keys in the one thin wrapper over OpenSSL (EVP only). Keys are
// immutable and shared between copies.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/expected.hpp"
#include "platform/runtime/crypto/crypto_error.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"

struct evp_pkey_st;

namespace tw::platform::crypto {

using Ed25519PublicBytes = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

class Ed25519PrivateKey {
 public:
  static constexpr size_t rawSize = 32;

  // A new key from the system's secure random source.
  static Expected<Ed25519PrivateKey, CryptoError> generate();
  // The key of exactly 32 raw private bytes; any other length is refused.
  static Expected<Ed25519PrivateKey, CryptoError> fromRaw(std::span<const uint8_t> raw);

  // The raw private bytes, in a buffer that wipes itself.
  SecretBytes raw() const;
  Ed25519PublicBytes publicRaw() const;
  Expected<Ed25519Signature, CryptoError> sign(std::span<const uint8_t> message) const;

 private:
  explicit Ed25519PrivateKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  std::shared_ptr<evp_pkey_st> key_;
};

struct Ed25519 {
  // Whether `signature` is a valid signature of `message` by the raw 32-byte
  // public key. A key or signature of the wrong length is simply false.
  static bool verify(std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
                     std::span<const uint8_t> signature);
};

}  // namespace tw::platform::crypto
