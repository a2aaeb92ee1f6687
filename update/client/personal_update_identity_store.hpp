#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/mac/security/keychain.hpp"
#include "platform/runtime/tasks/serial_queue.hpp"
#include "update/client/personal_update_error.hpp"
#include "update/client/personal_update_identity.hpp"

namespace tw {

// Keeps this Mac's personal update identity: one generic-password item of the
// user's keychain (service `service`, account "device-signing-key", no access
// group, never synchronized) holding the 32 raw bytes of the key, made on
// first use. A stored key is never replaced: a new key is a new device for
// the service. The identity, once found, is cached on the store's own queue.
//
// Two stores (or two processes) that start at once may both find no item;
// the keychain lets one add win, and the other, answered duplicate-item,
// loads the winner's key.
class PersonalUpdateIdentityStore {
 public:
  static constexpr char defaultService[] = "com.vesk.Quorvane.personal-updates";
  static constexpr char account[] = "device-signing-key";

  // A test's hold inside the keychain work: called on the work's thread
  // after a load that found no item, before the add.
  using AfterEmptyLoad = std::function<void()>;

  explicit PersonalUpdateIdentityStore(std::string service = defaultService,
                                       platform::Keychain& keychain = platform::Keychain::system(),
                                       AfterEmptyLoad afterEmptyLoad = {});

  // The one store of this process, over the default service.
  static PersonalUpdateIdentityStore& shared();

  const std::string& service() const { return service_; }
  platform::KeychainItemQuery itemQuery() const;

  // The device identity, made and stored on first use. The keychain work
  // runs detached; a failure leaves the cache empty. Keychain failures and
  // a stored item that is not 32 bytes are identity.
  QCoro::Task<Expected<PersonalUpdateIdentity, PersonalUpdateError>> identity();

  // The keychain work itself: load, else add a new key, else (another
  // caller's add won) load again.
  static Expected<PersonalUpdateIdentity, PersonalUpdateError> loadOrCreate(platform::Keychain& keychain,
                                                                           const platform::KeychainItemQuery& query,
                                                                           const AfterEmptyLoad& afterEmptyLoad);

 private:
  std::string service_;
  platform::Keychain* keychain_;
  AfterEmptyLoad afterEmptyLoad_;
  std::optional<PersonalUpdateIdentity> cached_;  // touched only on queue_
  platform::SerialQueue queue_{"personal-update-identity"};  // last: its thread uses the fields above
};

}  // namespace tw
