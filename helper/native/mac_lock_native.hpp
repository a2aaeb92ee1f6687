#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "helper/native/mac_lock_authorization_session.hpp"
#include "platform/mac/security/key_bag.hpp"

namespace tw {

// The plain calls behind the lock authorization session, over the private
// frameworks of `keyBag`. Each asks whether the framework it needs is there
// first, so a Mac without one degrades to MacLockStatus::unavailable instead
// of failing to start. Nothing here logs or keeps a password.

// The console scope "<euid>:<session UUID>" of a session dictionary, present
// only while `euid`'s session is on the console, logged in, not locked, and
// named by a UUID text.
std::optional<std::string> macConsoleScope(const std::optional<nlohmann::ordered_json>& session, uid_t euid);

// Whether credentials can be made at all (LocalAuthenticationCredentialServices).
bool CredentialClass(const platform::KeyBag& keyBag);
// Whether device configurations can be written (MobileKeyBag).
bool MirroringConfigurationWriter(const platform::KeyBag& keyBag);

// A credential of the password bytes (without the line feed), or none.
MacLockCredential QuorvaneCreateMacLockCredential(const platform::KeyBag& keyBag, std::string_view password);
// Sets the grace period with the credential's context, or with none.
int32_t QuorvaneApplyMacLockCredential(const platform::KeyBag& keyBag, const MacLockCredential& credential,
                                       int32_t seconds);
// Whether this Mac can switch automatic authentication off together with a lock write.
bool QuorvaneCanResolveMirroringLock(const platform::KeyBag& keyBag);
// Switches automatic authentication off, then sets the grace period, with a credential.
int32_t QuorvaneApplyMacLockConfiguration(const platform::KeyBag& keyBag, const MacLockCredential& credential,
                                          int32_t seconds);
// The two writes of the one above, given a usable credential.
int32_t ApplyMacLockConfigurationWithContext(const platform::KeyBag& keyBag,
                                             const platform::KeyBagCredential& credential, int32_t seconds);

}  // namespace tw
