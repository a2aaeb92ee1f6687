#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

struct DeskProfileTarget;

// The saved arrangement that a piece of native work was approved against:
// the selected profile's name, the data directory's device and inode, and
// the SHA-256 of "preferences.json" and of "profiles/<name>.json" as they
// were read (64 lower-case hexadecimal digits; absent for a missing file).
// `require` proves that none of it changed; `acquire` also holds the desk
// store still for the length of a write. The `directory` of both is the
// remote state directory, two levels below the data directory. A plain
// value; safe from any thread.
struct RemoteProfileGuard {
  std::string name;
  uint64_t storageDevice = 0;
  uint64_t storageInode = 0;
  std::optional<std::string> preferencesDigest;
  std::optional<std::string> profileDigest;

  static constexpr size_t defaultMaximum = size_t{16} << 20;

  // A shared lock on the desk store's edit lock: the desk store's writers,
  // which lock it exclusively, wait while any lease is held. Letting the
  // lease go unlocks and closes the file.
  class Lease final {
   public:
    int fd() const { return lock_.fd(); }

   private:
    friend struct RemoteProfileGuard;
    explicit Lease(platform::LockFile lock) : lock_(std::move(lock)) {}
    platform::LockFile lock_;
  };

  // The guard of a profile target captured by the desk store.
  static RemoteProfileGuard of(const DeskProfileTarget& target);

  // forbidden for a bad name, a data directory reached through a symbolic
  // link, a "profiles" that is not a folder of this user, or a recorded
  // digest of another form; conflict for a data directory that is missing,
  // foreign or another one, or a file whose digest differs (changed,
  // appeared or vanished); storage for a file that cannot be read whole
  // under the rules of `storedData`, or a missing "profiles" while a profile
  // digest is recorded.
  Expected<void, RemoteError> require(const std::string& directory) const;

  // Takes the desk lock shared and without waiting, then proves the state
  // as `require` does. forbidden for a "desk-edits" that is missing or not
  // private, or a lock file that cannot be opened (none is ever created);
  // busy while a desk write holds the lock or when the lock file breaks its
  // rules. A failure holds no lock.
  Expected<Lease, RemoteError> acquire(const std::string& directory) const;

  // The bytes of one desk file, read without following a final link;
  // nothing when there is no file. storage for anything that cannot be
  // examined, opened or read whole, is not a regular file of this user with
  // one link, is empty or is larger than `maximum`.
  static Expected<std::optional<std::string>, RemoteError> storedData(const std::string& path,
                                                                     size_t maximum = defaultMaximum);

  friend bool operator==(const RemoteProfileGuard&, const RemoteProfileGuard&) = default;

  // Exactly the five keys; the digests left out when absent.
  static RemoteProfileGuard fromJson(const json::Json& j);
  json::Json toJson() const;

 private:
  // The data directory, after checking the name and the path that leads to it.
  Expected<std::string, RemoteError> root(const std::string& directory) const;
  static Expected<std::optional<std::string>, RemoteError> digest(const std::string& path);
};

}  // namespace tw
