#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desk/desk_files.hpp"
#include "desk/desk_profile_target.hpp"
#include "desk/desk_store_error.hpp"
#include "desk/shared_desk.hpp"
#include "model/profile.hpp"
#include "platform/clock.hpp"
#include "platform/lock_file.hpp"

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

  // Writes "preferences.json". Returns a fresh target when one was given.
  DeskResult<std::optional<DeskProfileTarget>> savePreferences(const Profile& preferences,
                                                               const std::optional<DeskProfileTarget>& target,
                                                               const Admission& admission = {}) const;
  // Writes a profile file and then "preferences.json", and tells the notifier.
  // The two writes are separate: when the second fails, the first stays.
  DeskResult<std::optional<DeskProfileTarget>> commitProfile(const Profile& profile, const Profile& preferences,
                                                             const std::optional<DeskProfileTarget>& target,
                                                             const Admission& admission = {}) const;

  // The identifier of a layout restore running in a folder, when one is.
  using LayoutRestoreProbe = std::function<std::optional<std::string>(const std::filesystem::path& folder)>;

  // What this Mac offers the others. Takes no lock and writes nothing. The
  // restore marker belongs to observation, above this layer, so its reader
  // comes from the caller; without one no restore is reported.
  DeskResult<SharedDesk> shared(std::string_view deviceID, const LayoutRestoreProbe& layoutRestore) const;

  static CommitNotifier defaultNotifier();

 private:
  DeskResult<platform::LockFile> lock() const;

  // Runs `body` under the store lock and returns its result.
  template <class Body>
  auto locked(Body&& body) const -> decltype(body()) {
    auto held = lock();
    if (!held) return Unexpected{held.error()};
    return body();
  }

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

  std::filesystem::path base_;
  CommitNotifier notifyCommit_;
  const platform::Clock* clock_;
  DeskFileChecks checks_;
};

}  // namespace tw
