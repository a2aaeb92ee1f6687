#include "helper/native/mac_lock_native.hpp"

namespace tw {
namespace {

using Framework = platform::KeyBag::Framework;

bool macConsoleFlagTrue(const nlohmann::ordered_json& session, const char* key) {
  const auto it = session.find(key);
  return it != session.end() && it->is_boolean() && it->get<bool>();
}

// A locked screen is a true flag or a non-zero number; anything else
// (missing, another kind, false) is not.
bool macConsoleScreenLocked(const nlohmann::ordered_json& session) {
  const auto it = session.find("CGSSessionScreenIsLocked");
  if (it == session.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  return false;
}

// The grace period of a configuration dictionary, when it is a number.
std::optional<double> macLockGracePeriod(const platform::KeyBag::Configuration& configuration) {
  if (configuration.status != 0 || !configuration.dictionary) return std::nullopt;
  const auto it = configuration.dictionary->find("GracePeriod");
  if (it == configuration.dictionary->end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

std::optional<std::string> macConsoleScope(const std::optional<nlohmann::ordered_json>& session, uid_t euid) {
  if (!session || !session->is_object()) return std::nullopt;
  const auto user = session->find("kCGSSessionUserIDKey");
  if (user == session->end() || !user->is_number() || user->get<double>() != static_cast<double>(euid)) {
    return std::nullopt;
  }
  if (!macConsoleFlagTrue(*session, "kCGSSessionOnConsoleKey") ||
      !macConsoleFlagTrue(*session, "kCGSessionLoginDoneKey") || macConsoleScreenLocked(*session)) {
    return std::nullopt;
  }
  const auto uuid = session->find("CGSSessionUniqueSessionUUID");
  if (uuid == session->end() || !uuid->is_string()) return std::nullopt;
  return std::to_string(euid) + ":" + uuid->get<std::string>();
}

bool CredentialClass(const platform::KeyBag& keyBag) { return keyBag.present(Framework::credentialServices); }

bool MirroringConfigurationWriter(const platform::KeyBag& keyBag) { return keyBag.present(Framework::mobileKeyBag); }

MacLockCredential QuorvaneCreateMacLockCredential(const platform::KeyBag& keyBag, std::string_view password) {
  if (!CredentialClass(keyBag)) return nullptr;
  return keyBag.credential(password);
}

int32_t QuorvaneApplyMacLockCredential(const platform::KeyBag& keyBag, const MacLockCredential& credential,
                                       int32_t seconds) {
  if (!keyBag.present(Framework::mobileKeyBag) || seconds < 0) return MacLockStatus::unavailable;
  if (credential && !CredentialClass(keyBag)) return MacLockStatus::unavailable;
  const int32_t result = keyBag.setGracePeriod(credential.get(), seconds);
  if (result == MacLockStatus::written && keyBag.present(Framework::login)) keyBag.lockPreferencesChanged();
  return result;
}

bool QuorvaneCanResolveMirroringLock(const platform::KeyBag& keyBag) {
  return MirroringConfigurationWriter(keyBag) && CredentialClass(keyBag);
}

int32_t QuorvaneApplyMacLockConfiguration(const platform::KeyBag& keyBag, const MacLockCredential& credential,
                                          int32_t seconds) {
  // A delay of 0 never comes with a mirroring change; off arrives as the
  // largest value.
  if (!MirroringConfigurationWriter(keyBag) || !keyBag.present(Framework::appleKeyStore) || !credential ||
      seconds <= 0 || !CredentialClass(keyBag)) {
    return MacLockStatus::unavailable;
  }
  const int32_t result = ApplyMacLockConfigurationWithContext(keyBag, *credential, seconds);
  if (result == MacLockStatus::written && keyBag.present(Framework::login)) keyBag.lockPreferencesChanged();
  return result;
}

int32_t ApplyMacLockConfigurationWithContext(const platform::KeyBag& keyBag,
                                             const platform::KeyBagCredential& credential, int32_t seconds) {
  const auto before = macLockGracePeriod(keyBag.configuration());
  if (!before) return MacLockStatus::configurationUnreadable;
  static const nlohmann::ordered_json kAutomaticAuthenticationOff = {{"OnenessAutomaticMode", false}};
  if (const int32_t status = keyBag.setDeviceConfiguration(credential, kAutomaticAuthenticationOff); status != 0) {
    return status;
  }
  const auto after = keyBag.configuration();
  if (after.status != 0 || !after.dictionary) return MacLockStatus::configurationUnreadable;
  const auto oneness = after.dictionary->find("OnenessAutomaticMode");
  if (oneness == after.dictionary->end() || !oneness->is_boolean() || oneness->get<bool>()) {
    return MacLockStatus::configurationUnreadable;
  }
  if (macLockGracePeriod(after) != before) return MacLockStatus::gracePeriodChanged;
  return keyBag.setGracePeriod(&credential, seconds);
}

}  // namespace tw
