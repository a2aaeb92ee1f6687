#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "platform/mac/security/keychain.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "platform/runtime/tasks/cancellation_token.hpp"
#include "remote/native/remote_admission.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/protocol/remote_pin.hpp"
#include "remote/relay/remote_configuration.hpp"

namespace tw {

// The only path by which any process reads or replaces this Mac's remote
// configuration: one generic-password item of the data-protection keychain
// (service `service`, the deployment's keychain account, access group
// `accessGroup`), tied to the authority file in the remote state directory
// `directory` so that the remote host can tell a finished change from an
// unfinished one. Several processes use the item at once: every change is
// serialised across processes by advisory locks on files in `directory`,
// always taken in this order: "remote-configuration.lock", then
// "remote-configuration-store.lock", then the authority writer's own lock.
//
// Operations start on the main loop and run their blocking work (keychain
// calls, lock waits, file writes) detached, so another call may start while
// one waits; their order rests on the file locks. Nothing is cached. The
// record holds private keys: every buffer that held it is wiped, and nothing
// of it is logged.
class RemoteKeychain {
 public:
  static constexpr std::string_view configurationLockName = "remote-configuration.lock";
  static constexpr std::string_view storeLockName = "remote-configuration-store.lock";
  // The largest record stored or read, in bytes of its JSON.
  static constexpr size_t maximumRecordBytes = 65'536;
  // How long a lock wait polls, and how often.
  static constexpr std::chrono::nanoseconds lockWaitLimit = std::chrono::seconds(5);
  static constexpr std::chrono::nanoseconds lockPollInterval = std::chrono::milliseconds(10);

  // How a lock wait measures and spends time: the clock's uptime bounds it,
  // and `sleep` blocks its thread between two attempts. Tests inject both so
  // that they step time instead of waiting.
  struct LockWait {
    const platform::Clock* clock = &platform::Clock::system();
    std::function<void(std::chrono::nanoseconds)> sleep;  // empty: a real sleep
  };

  // Keeps the three fields; nothing is validated or opened.
  RemoteKeychain(std::string service, std::string accessGroup, std::string directory,
                 platform::Keychain& keychain = platform::Keychain::system());
  RemoteKeychain(std::string service, std::string accessGroup, std::string directory, platform::Keychain& keychain,
                 LockWait lockWait);

  const std::string& service() const { return service_; }
  const std::string& accessGroup() const { return accessGroup_; }
  const std::string& directory() const { return directory_; }

  // The attributes of the item, with no prompt ever allowed. Fails as the
  // deployment is missing.
  Expected<platform::KeychainItemQuery, RemoteError> query() const;

  // The stored record, validated; nothing when there is none. A locked
  // keychain is RemoteKeychainReadFailure::locked.
  QCoro::Task<Expected<std::optional<RemoteConfiguration>, RemoteError>> load();

  // Replaces the stored record, whatever it holds, and names it in the
  // authority file. A random pending tag is written into the authority file
  // first; from then until the end the stored record counts as not current,
  // and when another writer replaces that tag meanwhile the save fails with
  // conflict. A failure after that point leaves the pending tag in place:
  // remote control stays refused until a later save succeeds.
  QCoro::Task<Expected<void, RemoteError>> save(RemoteConfiguration configuration);

  // Adds `pin` to the stored record, which must still equal `expected` and
  // be named by `authorityTag`; gives the merged record as stored.
  QCoro::Task<Expected<RemoteConfiguration, RemoteError>> mergeExternalPin(RemotePin pin, RemoteConfiguration expected,
                                                                          std::string authorityTag,
                                                                          RemoteAdmission admission,
                                                                          platform::CancellationToken cancellation);
  // Finishes or undoes a merge that a stopped process left behind, under both
  // locks. false: the store is not in a known state; try again later.
  QCoro::Task<Expected<bool, RemoteError>> recoverExternalPinMerge(RemoteAdmission admission,
                                                                   platform::CancellationToken cancellation);
  // The same for a caller that already holds the configuration lock.
  QCoro::Task<Expected<bool, RemoteError>> recoverExternalPinMergeWhileConfigurationLocked();

  // One keychain read of the record: nothing when there is no item.
  static Expected<std::optional<RemoteConfiguration>, RemoteError> read(platform::Keychain& keychain,
                                                                        const platform::KeychainItemQuery& query);

  // Opens, checks and locks the lock file `name` in `directory` (created
  // 0700 with missing folders), polling every 10 ms for up to 5 s of uptime
  // while another holder has it, calling `admission` before each sleep and
  // once the lock is taken. `cancelled`, when given, is checked before each
  // sleep. Held past the limit: busy. The lock goes with the returned file.
  static Expected<platform::LockFile, RemoteError> storeLock(const std::string& directory, std::string_view name,
                                                             const RemoteAdmission& admission, const LockWait& wait,
                                                             const std::atomic<bool>* cancelled = nullptr);

  // The record's commitment: base64url of the SHA-256 of its canonical JSON,
  // with the pins sorted by id and each pin's capabilities sorted, so that
  // only the order of those does not matter.
  static Expected<std::string, RemoteError> configurationCommitment(const RemoteConfiguration& configuration);

  // The plain save's write under the store lock: the record again checked,
  // encoded (limited past 65,536 bytes), stored only while the authority
  // file still holds `pendingTag` (conflict otherwise), then named by its
  // tag in the authority file.
  static Expected<void, RemoteError> write(platform::Keychain& keychain, const RemoteConfiguration& configuration,
                                           const platform::KeychainItemQuery& query, const std::string& directory,
                                           const std::string& pendingTag, const LockWait& wait);

  // The pin merge's write, run with both locks held: the merged record
  // stored through the crash-safe intent sequence, from `expectedTag` to the
  // merged record's tag. It only updates the item: a vanished item is
  // conflict.
  static Expected<void, RemoteError> writePinMerge(platform::Keychain& keychain, const RemoteConfiguration& merged,
                                                   const RemoteConfiguration& expected, const std::string& expectedTag,
                                                   const platform::KeychainItemQuery& query,
                                                   const std::string& directory, const RemoteAdmission& admission);

  // The recovery both public recoveries run with their locks held.
  static Expected<bool, RemoteError> recoverPinMerge(platform::Keychain& keychain,
                                                     const platform::KeychainItemQuery& query,
                                                     const std::string& directory, const RemoteAdmission& admission);

 private:
  // The first steps every operation shares: an access group, a query.
  Expected<platform::KeychainItemQuery, RemoteError> prologue() const;

  std::string service_;
  std::string accessGroup_;
  std::string directory_;
  platform::Keychain* keychain_;
  LockWait lockWait_;
};

}  // namespace tw
