#include "platform/mac/security/keychain.hpp"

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

}  // namespace tw::platform
