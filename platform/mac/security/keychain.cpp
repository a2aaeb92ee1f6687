#include "platform/mac/security/keychain.hpp"

#include "platform/sim/security/sim_keychain.hpp"

namespace tw::platform {

std::string_view keychainAccessibilityName(KeychainAccessibility accessible) {
  switch (accessible) {
    case KeychainAccessibility::whenUnlockedThisDeviceOnly:
      return "whenUnlockedThisDeviceOnly";
    case KeychainAccessibility::afterFirstUnlockThisDeviceOnly:
      return "afterFirstUnlockThisDeviceOnly";
  }
  return {};
}

Keychain& Keychain::system() {
  static sim::SimKeychain facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
