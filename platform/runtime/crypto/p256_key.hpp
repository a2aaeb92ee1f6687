#pragma once

// P-256 keys in the one thin wrapper over OpenSSL (EVP only). Keys are
// immutable and shared between copies; any thread may use one at a time or
// several at once.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/expected.hpp"
#include "platform/runtime/crypto/crypto_error.hpp"
#include "platform/runtime/crypto/secret_bytes.hpp"

struct evp_pkey_st;

namespace tw::platform::crypto {

// A public point in the uncompressed X9.63 form: 0x04, then X and Y, 32 bytes
// each, big-endian.
using P256PublicBytes = std::array<uint8_t, 65>;

class P256PublicKey {
 public:
  // The key of 65 X9.63 bytes, after a full check that the point lies on the
  // curve and is no point at infinity.
  static Expected<P256PublicKey, CryptoError> fromX963(std::span<const uint8_t> bytes);

  P256PublicBytes x963() const;
  evp_pkey_st* native() const { return key_.get(); }

 private:
  explicit P256PublicKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  std::shared_ptr<evp_pkey_st> key_;
};

class P256PrivateKey {
 public:
  static constexpr size_t scalarSize = 32;

  // A new key from the system's secure random source.
  static Expected<P256PrivateKey, CryptoError> generate();
  // A new key whose public point has the smaller of y and p - y, so that it
  // admits the compact point representation: a generated d whose y is the
  // larger becomes n - d (same x, y becomes p - y).
  static Expected<P256PrivateKey, CryptoError> generateCompactRepresentable();
  // The key of a raw 32-byte big-endian scalar. 0 and values of the group
  // order n or more are refused before OpenSSL sees them, since some import
  // paths would reduce them silently.
  static Expected<P256PrivateKey, CryptoError> fromScalar(std::span<const uint8_t> scalar);

  // The raw scalar, in a buffer that wipes itself.
  SecretBytes scalar() const;
  P256PublicBytes publicX963() const;
  P256PublicKey publicKey() const;
  evp_pkey_st* native() const { return key_.get(); }

 private:
  explicit P256PrivateKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
  std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace tw::platform::crypto
