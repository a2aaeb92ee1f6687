#include "desk/desk_storage.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/canonical_text.hpp"
#include "desk/desk_reconciliation.hpp"
#include "desk/desk_signals.hpp"
#include "desk/profile_file_name.hpp"
#include "platform/runtime/files/atomic_write.hpp"

namespace tw {
namespace {

constexpr const char* kPreferencesFile = "preferences.json";
constexpr const char* kProfilesFolder = "profiles";
constexpr const char* kNotApprovedProfile = "승인한 프로필이 아닙니다.";

// Stored files hold peer addresses and display names: owner only.
constexpr mode_t kStoredFileMode = 0600;

std::filesystem::path profileFile(const std::filesystem::path& folder, std::string_view profileName) {
  return folder / kProfilesFolder / (profileFileName(profileName) + ".json");
}

// The name of the selected profile as "preferences.json" gives it; every
// other member of the file is left alone here.
DeskResult<std::string> preferenceName(const std::optional<std::string>& bytes) {
  if (!bytes) return std::string(defaultProfileName);
  auto parsed = json::parse(*bytes);
  if (!parsed) return Unexpected{DeskStoreError::json(parsed.error())};
  try {
    if (!parsed->is_object()) throw json::DecodeError("expected an object");
    return json::required<std::string>(*parsed, "name");
  } catch (const json::DecodeError& e) {
    return Unexpected{DeskStoreError::json(e.what())};
  }
}

DeskResult<std::string> encodeProfile(const Profile& profile) {
  try {
    return json::encode(profile, DateForm::referenceSeconds);
  } catch (const json::EncodeError& e) {
    return Unexpected{DeskStoreError::json(e.what())};
  } catch (const json::Json::exception& e) {
    return Unexpected{DeskStoreError::json(e.what())};
  }
}

// Whether `stored`, the bytes of "preferences.json", already hold the record
// `preferences` but for its stamp. Such a record is kept as it is: rewritten
// only to move its stamp, the file would invalidate every profile target
// captured over it although nothing in it changed.
bool holdsPreferencesButForStamp(const std::optional<std::string>& stored, const Profile& preferences) {
  if (!stored) return false;
  auto kept = json::decode<Profile>(*stored, DateForm::referenceSeconds);
  if (!kept) return false;
  kept->updatedAt = preferences.updatedAt;
  const auto keptBytes = encodeProfile(*kept);
  const auto wantedBytes = encodeProfile(preferences);
  return keptBytes && wantedBytes && *keptBytes == *wantedBytes;
}

}  // namespace

DeskStorage::DeskStorage(std::filesystem::path base, CommitNotifier notifyCommit, const platform::Clock& clock)
    : base_(std::move(base)), notifyCommit_(std::move(notifyCommit)), clock_(&clock) {}

DeskResult<std::optional<Profile>> DeskStorage::decodeProfile(const std::optional<std::string>& bytes) {
  if (!bytes) return std::optional<Profile>();
  auto profile = json::decode<Profile>(*bytes, DateForm::referenceSeconds);
  if (!profile) return Unexpected{DeskStoreError::json(profile.error())};
  return std::optional<Profile>(std::move(*profile));
}

std::string DeskStorage::revisionOf(const std::optional<std::string>& profileBytes) {
  return profileBytes ? DeskReconciliation::digest(*profileBytes) : std::string("empty");
}

DeskStorage::CommitNotifier DeskStorage::defaultNotifier() {
  return [](const std::filesystem::path& folder) { DeskSignals::postCommit(folder); };
}

DeskResult<platform::LockFile> DeskStorage::lock() const {
  const std::filesystem::path folder = lexicalFolder(base_);
  const std::filesystem::path queue = folder / "desk-edits";
  if (auto made = makeDeskFolders(queue); !made) return Unexpected{made.error()};
  if (auto checked = privateDirectory(folder); !checked) return Unexpected{checked.error()};
  if (auto checked = privateDirectory(queue); !checked) return Unexpected{checked.error()};

  // The wait for another holder has no limit; an interrupted wait is resumed
  // rather than reported, since a signal says nothing about the store.
  auto lock = platform::LockFile::acquire((queue / ".lock").string(), platform::LockMode::exclusive);
  if (lock) return std::move(*lock);
  switch (lock.error().kind) {
    case platform::LockError::Kind::invalid:
      return Unexpected{QuorvaneError("배치 저장소 잠금이 유효하지 않습니다.")};
    case platform::LockError::Kind::io:
      return Unexpected{QuorvaneError("배치 요청 저장소를 열지 못했습니다.")};
    default:
      return Unexpected{QuorvaneError("배치 요청 저장소에 접근하지 못했습니다.")};
  }
}

DeskResult<DeskProfileTarget> DeskStorage::targetUnlocked(std::string_view profileName) const {
  const std::filesystem::path folder = lexicalFolder(base_);
  const auto identity = privateDirectory(folder);
  if (!identity) return Unexpected{identity.error()};
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(folder, error);
  if (error) return Unexpected{QuorvaneError("저장 대상 폴더가 변경되었습니다.")};
  if (!isStorableProfileName(profileName)) {
    return Unexpected{QuorvaneError("프로필 이름이 저장 대상과 일치하지 않습니다.")};
  }

  auto preferences = boundedData(resolved / kPreferencesFile, checks_);
  if (!preferences) return Unexpected{preferences.error()};
  const auto selected = preferenceName(*preferences);
  if (!selected) return Unexpected{selected.error()};
  if (!canonicallyEqual(*selected, profileName)) return Unexpected{QuorvaneError("선택한 프로필이 변경되었습니다.")};

  const std::filesystem::path profiles = resolved / kProfilesFolder;
  struct stat st {};
  if (::lstat(profiles.c_str(), &st) != 0) {
    if (errno != ENOENT) return Unexpected{QuorvaneError("프로필 폴더를 읽지 못했습니다.")};
  } else if (auto checked = privateDirectory(profiles); !checked) {
    return Unexpected{checked.error()};
  }

  const std::filesystem::path file = profileFile(resolved, profileName);
  auto profile = boundedData(file, checks_);
  if (!profile) return Unexpected{profile.error()};
  const auto stored = decodeProfile(*profile);
  if (!stored) return Unexpected{stored.error()};
  if (*stored && !canonicallyEqual((*stored)->name, profileName)) {
    return Unexpected{QuorvaneError("프로필 내용과 저장 대상이 일치하지 않습니다.")};
  }

  return DeskProfileTarget{resolved,           std::string(profileName), file,
                           identity->device,   identity->inode,          std::move(*preferences),
                           std::move(*profile)};
}

DeskResult<DeskProfileTarget> DeskStorage::validateTarget(const DeskProfileTarget& target) const {
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(lexicalFolder(base_), error);
  if (error || target.base != resolved) return Unexpected{QuorvaneError("승인한 저장소가 아닙니다.")};
  auto fresh = targetUnlocked(target.name);
  if (!fresh) return fresh;
  const bool same = fresh->device == target.device && fresh->inode == target.inode && fresh->file == target.file &&
                    fresh->preferences == target.preferences && fresh->profile == target.profile;
  if (!same) return Unexpected{QuorvaneError("프로필이 변경되었습니다. 최신 상태를 확인해 주세요.")};
  return fresh;
}

DeskResult<DeskProfileTarget> DeskStorage::captureProfileTarget(std::string_view profileName) const {
  return locked([&] { return targetUnlocked(profileName); });
}

DeskResult<DeskProfileTarget> DeskStorage::captureSelectedProfileTarget() const {
  return locked([&]() -> DeskResult<DeskProfileTarget> {
    const auto preferences = boundedData(lexicalFolder(base_) / kPreferencesFile, checks_);
    if (!preferences) return Unexpected{preferences.error()};
    const auto name = preferenceName(*preferences);
    if (!name) return Unexpected{name.error()};
    return targetUnlocked(*name);
  });
}

DeskResult<DeskProfileTarget> DeskStorage::observeProfileTarget(std::string_view profileName) const {
  // Writers replace files whole, so two equal captures are one consistent picture.
  auto first = targetUnlocked(profileName);
  if (!first) return first;
  if (auto second = validateTarget(*first); !second) return Unexpected{second.error()};
  return first;
}

DeskResult<void> DeskStorage::requireProfileTarget(const DeskProfileTarget& target) const {
  return locked([&]() -> DeskResult<void> { return requireObservedProfileTarget(target); });
}

DeskResult<void> DeskStorage::requireObservedProfileTarget(const DeskProfileTarget& target) const {
  if (auto fresh = validateTarget(target); !fresh) return Unexpected{fresh.error()};
  return {};
}

DeskResult<std::optional<Profile>> DeskStorage::observed(
    const DeskProfileTarget& target, const std::optional<std::string> DeskProfileTarget::*bytes) const {
  if (auto before = validateTarget(target); !before) return Unexpected{before.error()};
  auto decoded = decodeProfile(target.*bytes);
  if (!decoded) return decoded;
  if (auto after = validateTarget(target); !after) return Unexpected{after.error()};
  return decoded;
}

DeskResult<std::optional<Profile>> DeskStorage::observedProfile(const DeskProfileTarget& target) const {
  return observed(target, &DeskProfileTarget::profile);
}

DeskResult<std::optional<Profile>> DeskStorage::observedPreferences(const DeskProfileTarget& target) const {
  return observed(target, &DeskProfileTarget::preferences);
}

DeskResult<std::optional<Profile>> DeskStorage::profile(const DeskProfileTarget& target) const {
  return locked([&]() -> DeskResult<std::optional<Profile>> {
    const auto fresh = validateTarget(target);
    if (!fresh) return Unexpected{fresh.error()};
    return decodeProfile(fresh->profile);
  });
}

DeskResult<std::optional<std::string>> DeskStorage::profileData() const {
  const auto preferences = plainData(base_ / kPreferencesFile);
  if (!preferences) return preferences;
  const auto name = preferenceName(*preferences);
  if (!name) return Unexpected{name.error()};
  return plainData(profileFile(base_, *name));
}

DeskResult<std::string> DeskStorage::revision() const {
  const auto bytes = profileData();
  if (!bytes) return Unexpected{bytes.error()};
  return revisionOf(*bytes);
}

DeskResult<void> DeskStorage::writeProfileFile(const std::filesystem::path& path, const Profile& profile) const {
  const auto bytes = encodeProfile(profile);
  if (!bytes) return Unexpected{bytes.error()};
  if (auto written = platform::writeFileAtomically(path.string(), *bytes, kStoredFileMode); !written) {
    return Unexpected{DeskStoreError(DeskStoreError::Kind::file, written.error())};
  }
  return {};
}

DeskResult<std::optional<DeskProfileTarget>> DeskStorage::savePreferences(
    const Profile& preferences, const std::optional<DeskProfileTarget>& target, const Admission& admission) const {
  return locked([&]() -> DeskResult<std::optional<DeskProfileTarget>> {
    if (target) {
      if (auto checked = validateTarget(*target); !checked) return Unexpected{checked.error()};
      if (!canonicallyEqual(preferences.name, target->name)) return Unexpected{QuorvaneError(kNotApprovedProfile)};
    }
    if (admission) {
      if (auto admitted = admission(); !admitted) return Unexpected{admitted.error()};
    }
    if (target) {
      if (auto checked = validateTarget(*target); !checked) return Unexpected{checked.error()};
    }
    const std::filesystem::path file = base_ / kPreferencesFile;
    const auto stored = boundedData(file, checks_);
    if (!stored || !holdsPreferencesButForStamp(*stored, preferences)) {
      if (auto written = writeProfileFile(file, preferences); !written) return Unexpected{written.error()};
    }
    if (!target) return std::optional<DeskProfileTarget>();
    auto fresh = targetUnlocked(target->name);
    if (!fresh) return Unexpected{fresh.error()};
    return std::optional<DeskProfileTarget>(std::move(*fresh));
  });
}

DeskResult<std::optional<DeskProfileTarget>> DeskStorage::commitProfile(const Profile& profile,
                                                                        const Profile& preferences,
                                                                        const std::optional<DeskProfileTarget>& target,
                                                                        const Admission& admission) const {
  return locked([&]() -> DeskResult<std::optional<DeskProfileTarget>> {
    if (target) {
      if (auto checked = validateTarget(*target); !checked) return Unexpected{checked.error()};
      if (!canonicallyEqual(profile.name, target->name) || !canonicallyEqual(preferences.name, target->name)) {
        return Unexpected{QuorvaneError(kNotApprovedProfile)};
      }
    }
    return writeCommitted(profile, &preferences, target, admission);
  });
}

DeskResult<std::optional<DeskProfileTarget>> DeskStorage::writeCommitted(const Profile& profile,
                                                                         const Profile* preferences,
                                                                         const std::optional<DeskProfileTarget>& target,
                                                                         const Admission& admission) const {
  // Without a target the file is named after the profile even when no
  // target could ever be captured for that name.
  const std::filesystem::path file = target ? target->file : profileFile(base_, profile.name);
  if (auto made = makeDeskFolders(file.parent_path()); !made) return Unexpected{made.error()};
  if (admission) {
    if (auto admitted = admission(); !admitted) return Unexpected{admitted.error()};
  }
  if (target) {
    if (auto checked = validateTarget(*target); !checked) return Unexpected{checked.error()};
  }
  // The two writes are separate: when the second fails, the first stays.
  if (auto written = writeProfileFile(file, profile); !written) return Unexpected{written.error()};
  if (preferences) {
    if (auto written = writeProfileFile(base_ / kPreferencesFile, *preferences); !written) {
      return Unexpected{written.error()};
    }
  }
  std::optional<DeskProfileTarget> fresh;
  if (target) {
    // Reported although the files are written; the commit is then not announced.
    auto captured = targetUnlocked(target->name);
    if (!captured) return Unexpected{captured.error()};
    fresh = std::move(*captured);
  }
  if (notifyCommit_) notifyCommit_(base_);
  return fresh;
}

}  // namespace tw
