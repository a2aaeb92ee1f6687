#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/runtime/crypto/secret_bytes.hpp"

namespace tw::platform {

// The attributes that name one generic-password item of the data-protection
// keychain. `noInteraction` attaches a context that forbids any prompt:
// queries carry it, adds leave it out.
struct KeychainItemQuery {
  std::string service;
  std::string account;
  std::string accessGroup;
  bool dataProtection = true;
  bool synchronizable = false;
  bool noInteraction = true;
};

// When an item may be read; given only when it is created. Neither form lets
// the item leave this Mac.
enum class KeychainAccessibility { whenUnlockedThisDeviceOnly, afterFirstUnlockThisDeviceOnly };

// The accessibility's name, as the keychain records it.
std::string_view keychainAccessibilityName(KeychainAccessibility accessible);

// What a read gives: the status and, on success, the item's data.
struct KeychainRead {
  int32_t status = 0;
  crypto::SecretBytes data;
};

// The user's keychain: the three calls that store one generic-password item,
// each answering the keychain's status. The data is secret: implementations
// never log or print it and wipe every buffer that held it.
class Keychain {
 public:
  static constexpr int32_t success = 0;
  static constexpr int32_t itemNotFound = -25300;
  static constexpr int32_t duplicateItem = -25299;
  static constexpr int32_t interactionNotAllowed = -25308;
  static constexpr int32_t notAvailable = -25291;

  virtual ~Keychain() = default;

  // The data of the one item the query names (match limit one).
  virtual KeychainRead copyMatching(const KeychainItemQuery& query) = 0;
  // Replaces the data of the item the query names.
  virtual int32_t update(const KeychainItemQuery& query, std::span<const uint8_t> data) = 0;
  // Creates the item; an existing one is a duplicate.
  virtual int32_t add(const KeychainItemQuery& query, KeychainAccessibility accessible,
                      std::span<const uint8_t> data) = 0;

  // The keychain of this process's Mac: the simulated Mac of $HOME.
  static Keychain& system();
};

}  // namespace tw::platform
