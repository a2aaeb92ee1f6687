#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/desk_files.hpp"
#include "desk/desk_job.hpp"
#include "desk/desk_profile_target.hpp"
#include "desk/desk_store_error.hpp"
#include "desk/shared_desk.hpp"
#include "desk/shared_names_edit.hpp"
#include "model/profile.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/files/lock_file.hpp"

namespace tw {

// The desk's files in one folder (the data directory, as a rule): the selected
// profile ("preferences.json"), the profile files ("profiles/") and the queue
// of desk edits ("desk-edits/"). A small value built whenever it is needed; it
// caches nothing, so every call opens, checks and reads its files afresh.
// Processes of one Mac may use one folder at once: one lock file serialises
// every write, and every read that a later write depends on. The lock is not
// re-entrant, so nothing run under it calls a locked operation again.
class DeskStorage {
 public:
  // Told the store's folder after each committed profile write.
  using CommitNotifier = std::function<void(const std::filesystem::path& folder)>;
  // The caller's last check before a write; its failure stops the write.
  using Admission = std::function<DeskResult<void>()>;

  explicit DeskStorage(std::filesystem::path base, CommitNotifier notifyCommit = defaultNotifier(),
                       const platform::Clock& clock = platform::Clock::system());

  const std::filesystem::path& base() const { return base_; }
  // Tests stand in another owner or act between a file's status and its read.
  void setFileChecks(DeskFileChecks checks) { checks_ = std::move(checks); }

  // Profile targets: what a caller showed or approved, handed back with its
  // write so that the store refuses it when anything changed in between.
  DeskResult<DeskProfileTarget> captureProfileTarget(std::string_view profileName) const;
  DeskResult<DeskProfileTarget> captureSelectedProfileTarget() const;
  // Two captures without the lock; the first when the second agrees.
  DeskResult<DeskProfileTarget> observeProfileTarget(std::string_view profileName) const;
  DeskResult<void> requireProfileTarget(const DeskProfileTarget& target) const;
  DeskResult<void> requireObservedProfileTarget(const DeskProfileTarget& target) const;
  // The captured profile or preferences, checked against the disk before and
  // after decoding, without the lock.
  DeskResult<std::optional<Profile>> observedProfile(const DeskProfileTarget& target) const;
  DeskResult<std::optional<Profile>> observedPreferences(const DeskProfileTarget& target) const;
  // The target's profile as it is on disk now, under the lock.
  DeskResult<std::optional<Profile>> profile(const DeskProfileTarget& target) const;

  // "empty" without a stored profile, otherwise the SHA-256 of its file's
  // bytes in lower-case hexadecimal.
  DeskResult<std::string> revision() const;

  // Writes "preferences.json", unless it holds the same record but for its
  // stamp. Returns a fresh target when one was given.
  DeskResult<std::optional<DeskProfileTarget>> savePreferences(const Profile& preferences,
                                                               const std::optional<DeskProfileTarget>& target,
                                                               const Admission& admission = {}) const;
  // Writes a profile file and then "preferences.json", and tells the notifier.
  // The two writes are separate: when the second fails, the first stays.
  DeskResult<std::optional<DeskProfileTarget>> commitProfile(const Profile& profile, const Profile& preferences,
                                                             const std::optional<DeskProfileTarget>& target,
                                                             const Admission& admission = {}) const;

  // Commits of shared changes into the selected profile. Each leaves the
  // operation's receipt in the profile, so that replaying the operation that
  // wrote the current content changes nothing. They return the given target
  // when nothing was written, a fresh one when it was, and none without one.
  DeskResult<std::optional<DeskProfileTarget>> commitSettings(const DisplayTextSizePreferences& settings,
                                                              const std::optional<std::string>& operationID,
                                                              const std::optional<DeskProfileTarget>& target,
                                                              const Admission& admission = {}) const;
  // Without a target the names are merged into the stored ones as brought up
  // to the monitor identities known now, and `profileName` names a profile
  // that is not stored yet.
  DeskResult<std::optional<DeskProfileTarget>> commitNames(const SharedNamesEdit& edit, std::string_view profileName,
                                                           const std::optional<std::string>& operationID,
                                                           const std::optional<DeskProfileTarget>& target,
                                                           const Admission& admission = {}) const;

  // The queue of desk edits on the coordinator: one job file per edit,
  // "desk-edits/<ID>.json" with the upper-case identifier. Job files are
  // never deleted.
  static constexpr double pendingLifetime = 120;  // seconds after which a pending job expires
  DeskResult<DeskJob> submit(const DeskEdit& edit) const;
  DeskResult<DeskJob> job(std::string_view id) const;
  DeskResult<DeskJob> cancel(std::string_view id) const;
  DeskResult<DeskJob> mark(std::string_view id, std::string_view state, const std::optional<std::string>& error) const;
  // The oldest pending job, after expiring old ones and settling the jobs
  // whose commit the profile's receipt names.
  DeskResult<std::optional<DeskJob>> nextPending() const;
  // Settles or fails the jobs an interruption left "applying".
  DeskResult<void> recoverInterrupted() const;

  // What this Mac offers the others. Takes no lock and writes nothing.
  DeskResult<SharedDesk> shared(std::string_view deviceID) const;

  static CommitNotifier defaultNotifier();

  // Runs `body` under the store lock and returns its result. Public for the
  // writers of the store's files that live outside it; the lock is not
  // re-entrant, so `body` must not call a locked operation of the store.
  template <class Body>
  auto locked(Body&& body) const -> decltype(body()) {
    auto held = lock();
    if (!held) return Unexpected{held.error()};
    return body();
  }

 private:
  DeskResult<platform::LockFile> lock() const;

  DeskResult<DeskProfileTarget> targetUnlocked(std::string_view profileName) const;
  // A fresh capture for the target's name, refused unless it equals the target.
  DeskResult<DeskProfileTarget> validateTarget(const DeskProfileTarget& target) const;
  DeskResult<std::optional<Profile>> observed(const DeskProfileTarget& target,
                                              const std::optional<std::string> DeskProfileTarget::*bytes) const;
  // The selected profile's bytes, read without the guards of a capture.
  DeskResult<std::optional<std::string>> profileData() const;
  static DeskResult<std::optional<Profile>> decodeProfile(const std::optional<std::string>& bytes);
  // "empty" without a profile, otherwise the digest of its bytes.
  static std::string revisionOf(const std::optional<std::string>& profileBytes);
  DeskResult<void> writeProfileFile(const std::filesystem::path& path, const Profile& profile) const;
  // Writes a profile (and the preferences, when given) to the target's file
  // or the one named after the profile, then announces the commit.
  DeskResult<std::optional<DeskProfileTarget>> writeCommitted(const Profile& profile, const Profile* preferences,
                                                              const std::optional<DeskProfileTarget>& target,
                                                              const Admission& admission) const;
  // The stored profile a commit starts from, or a new one named `name`.
  DeskResult<Profile> commitSource(const std::optional<DeskProfileTarget>& target, std::string_view name) const;
  DeskResult<std::optional<CommittedDeskEdit>> committedEdit() const;

  Date now() const;
  DeskResult<std::filesystem::path> jobFile(std::string_view id) const;
  // The job of an identifier, read whole and brought up to date by expiry.
  DeskResult<DeskJob> readJob(std::string_view id) const;
  DeskResult<DeskJob> writeJob(const DeskJob& job) const;
  DeskResult<DeskJob> expire(DeskJob job) const;
  // The jobs of the queue's files; files that cannot be used are skipped.
  DeskResult<std::vector<DeskJob>> queuedJobs() const;

  std::filesystem::path base_;
  CommitNotifier notifyCommit_;
  const platform::Clock* clock_;
  DeskFileChecks checks_;
};

}  // namespace tw
