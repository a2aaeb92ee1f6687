#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tw::platform {

// A credential made from the user's login password. It is opaque: only the
// key bag that made it can use it, and it never gives the password back.
class KeyBagCredential {
 public:
  virtual ~KeyBagCredential() = default;
};

// The private frameworks behind the screen-lock grace period and iPhone
// Mirroring's automatic authentication. Each framework may be missing on a
// Mac; callers ask before they use its calls, as they would look its symbols
// up at run time. Statuses are the frameworks' own: 0 is success. Callable
// from any thread.
class KeyBag {
 public:
  enum class Framework { mobileKeyBag, appleKeyStore, credentialServices, login };

  // The key store's configuration: a status and, on success, a dictionary
  // of plain values ("GracePeriod", "OnenessAutomaticMode", ...), whose kinds
  // are the store's and need checking.
  struct Configuration {
    int32_t status = 0;
    std::optional<nlohmann::ordered_json> dictionary;
  };

  virtual ~KeyBag() = default;

  virtual bool present(Framework framework) const = 0;

  // The configuration of the key bag of handle -3 (AppleKeyStore).
  virtual Configuration configuration() const = 0;
  // Sets the grace period, with a credential's context or none (MobileKeyBag).
  virtual int32_t setGracePeriod(const KeyBagCredential* credential, int64_t seconds) const = 0;
  // Sets device configuration keys such as "OnenessAutomaticMode" (MobileKeyBag).
  virtual int32_t setDeviceConfiguration(const KeyBagCredential& credential,
                                         const nlohmann::ordered_json& configuration) const = 0;
  // Tells the system that the screen-lock preferences changed (login).
  virtual void lockPreferencesChanged() const = 0;
  // A credential of `password` (no line feed), or none when none can be made
  // (LocalAuthenticationCredentialServices). The caller wipes its bytes.
  virtual std::shared_ptr<const KeyBagCredential> credential(std::string_view password) const = 0;

  // The key bag of this process's Mac: the simulated Mac of $HOME.
  static const KeyBag& system();
};

}  // namespace tw::platform
