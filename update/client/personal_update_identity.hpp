#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "platform/runtime/crypto/ed25519.hpp"
#include "update/client/personal_update_configuration.hpp"
#include "update/client/personal_update_error.hpp"
#include "update/client/personal_update_version.hpp"

namespace tw {

// This Mac's identity towards the personal update service: an Ed25519 key
// made on this Mac, whose public half is enrolled and whose private half
// signs every request. An immutable value.
class PersonalUpdateIdentity {
 public:
  // The DER SubjectPublicKeyInfo of an Ed25519 key: this fixed header, then
  // the 32 raw bytes.
  static constexpr std::array<uint8_t, 12> derHeader = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                        0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
  using PublicDER = std::array<uint8_t, 44>;

  // A new random key; a generator that cannot be seeded is identity.
  static Expected<PersonalUpdateIdentity, PersonalUpdateError> generate();
  // The key of exactly 32 raw bytes; any other length is identity.
  static Expected<PersonalUpdateIdentity, PersonalUpdateError> fromRaw(std::span<const uint8_t> raw);

  const platform::crypto::Ed25519PrivateKey& key() const { return key_; }
  PublicDER publicDER() const;
  // SHA-256 of publicDER as 64 lower-case hexadecimal digits.
  std::string deviceID() const;
  // The first 16 digits of deviceID in upper case, as XXXX-XXXX-XXXX-XXXX.
  std::string verificationCode() const;

  // The signed body of an "enroll" or "check" request. The signature covers
  // the compact JSON array of the label, app, platform, public key, version
  // text, timestamp and nonce; the service rebuilds that array from the
  // body's members, so both are written the one same way. Another
  // operation, a timestamp below 1 or a nonce of other than 16 bytes is
  // response.
  Expected<std::string, PersonalUpdateError> proof(std::string_view operation,
                                                   const PersonalUpdateConfiguration& configuration,
                                                   const PersonalUpdateVersion& version, int64_t timestamp,
                                                   std::span<const uint8_t> nonce) const;
  // The same, now, with 16 fresh random bytes.
  Expected<std::string, PersonalUpdateError> proof(std::string_view operation,
                                                   const PersonalUpdateConfiguration& configuration,
                                                   const PersonalUpdateVersion& version) const;

 private:
  explicit PersonalUpdateIdentity(platform::crypto::Ed25519PrivateKey key) : key_(std::move(key)) {}

  platform::crypto::Ed25519PrivateKey key_;
};

}  // namespace tw
