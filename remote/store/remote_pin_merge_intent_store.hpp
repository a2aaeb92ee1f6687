#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "remote/native/remote_admission.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/store/remote_pin_merge_intent.hpp"

namespace tw {

// The one pin merge intent file of the remote state directory (named by the
// deployment's storage names) and the crash-safe merge around it. The merge
// passes through these states (I the intent file, A the authority file, H
// the commitment of the stored record):
//
//   S0 start               I none     A oldTag      H oldRecordHash
//   S1 intent recorded     I present  A oldTag      H oldRecordHash
//   S2 authority pending   I present  A pendingTag  H oldRecordHash
//   S3 item written        I present  A pendingTag  H newRecordHash
//   S4 authority moved     I present  A newTag      H newRecordHash
//   S5 done                I none     A newTag      H newRecordHash
//
// Recovery brings S1 and S2 back to S0 and S3 and S4 on to S5; it never
// writes the keychain item. The store has no lock of its own: every caller
// holds the keychain store's lock while it uses the intent file.
class RemotePinMergeIntentStore {
 public:
  using WriteRecord = std::function<Expected<void, RemoteError>()>;
  // The commitment of the stored record, or nothing when there is none.
  using ReadRecordHash = std::function<Expected<std::optional<std::string>, RemoteError>()>;

  explicit RemotePinMergeIntentStore(std::string directory) : directory_(std::move(directory)) {}

  // The intent file's path; fails as the deployment is missing.
  Expected<std::string, RemoteError> file() const;

  // The stored intent, checked strictly; nothing when there is none. A file
  // that is not private, empty or over 2,048 bytes is storage.
  Expected<std::optional<RemotePinMergeIntent>, RemoteError> read() const;
  // Writes a new intent durably (temporary ".pin-merge-<operation>", flush,
  // admission, rename, directory flush); conflict while one is stored. A
  // failure leaves neither file.
  Expected<void, RemoteError> write(const RemotePinMergeIntent& intent, const RemoteAdmission& admission) const;
  // Deletes the stored intent when it is exactly `intent`; conflict otherwise.
  Expected<void, RemoteError> remove(const RemotePinMergeIntent& intent) const;
  // Makes the directory's entries durable.
  Expected<void, RemoteError> syncDirectory() const;

  // S0 to S5 around one item write. A failure after the intent was written
  // leaves it for recovery.
  Expected<void, RemoteError> perform(const RemotePinMergeIntent& intent, const WriteRecord& writeRecord,
                                      const RemoteAdmission& admission) const;
  // Recovery of whatever a stopped merge left; false: not in a known state.
  Expected<bool, RemoteError> recoverEntry(const ReadRecordHash& readRecordHash,
                                           const RemoteAdmission& admission) const;
  // Recovery of a stored intent against the commitment of the stored record.
  Expected<bool, RemoteError> recover(const std::string& recordHash, const RemoteAdmission& admission) const;

  // Called, when set, after each step (1 to 6) of `perform`. Only the
  // crash-test program and tests set it.
  static inline void (*afterPerformStepForTesting)(int step) = nullptr;

 private:
  // Whether the authority file holds a plain tag: 43 bytes of base64url.
  bool authorityHoldsPlainTag() const;
  Expected<std::string, RemoteError> authorityPath() const;

  std::string directory_;
};

}  // namespace tw
