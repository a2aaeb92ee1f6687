#include "contracts/shortcut_settings_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>

#include "base/uuid_text.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/file_contents.hpp"
#include "platform/runtime/files/lock_file.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

template <class T>
using StoreResult = Expected<T, QuorvaneError>;

Unexpected<QuorvaneError> shortcutStoreFailure(std::string message) {
  return Unexpected{QuorvaneError(std::move(message))};
}

constexpr size_t kShortcutFileLimit = 262'144;
constexpr int kLockFreeAttempts = 3;

std::string shortcutStorePath(const std::string& directory, std::string_view name) {
  return (fs::path(directory) / std::string(name)).string();
}

struct ShortcutStoreDirectory {
  int32_t device = 0;
  uint64_t inode = 0;
};

// The store folder itself, never through a final link: none when it does not
// exist.
StoreResult<std::optional<ShortcutStoreDirectory>> shortcutStoreDirectoryIdentity(const std::string& directory) {
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<ShortcutStoreDirectory>{};
    return shortcutStoreFailure("단축키 저장소를 확인하지 못했습니다.");
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return shortcutStoreFailure("단축키 저장소가 유효하지 않습니다.");
  return std::optional<ShortcutStoreDirectory>{
      ShortcutStoreDirectory{static_cast<int32_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
}

// One file read for a snapshot or an optimistic edit: never through a link,
// never from anything but a regular file of this user with one link, and
// never more than the limit. None when the file does not exist.
StoreResult<std::optional<std::string>> shortcutBoundedData(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>{};
    // ELOOP: the name is a symbolic link, which is no regular file.
    if (errno == ELOOP) return shortcutStoreFailure("단축키 설정 파일이 유효하지 않습니다.");
    return shortcutStoreFailure("단축키 설정을 읽지 못했습니다.");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return shortcutStoreFailure("단축키 설정을 읽지 못했습니다.");
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 || st.st_size < 1 ||
      static_cast<uint64_t>(st.st_size) > kShortcutFileLimit) {
    return shortcutStoreFailure("단축키 설정 파일이 유효하지 않습니다.");
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return shortcutStoreFailure("단축키 설정을 읽지 못했습니다.");
    have += static_cast<size_t>(n);
  }
  // Anything past the size fstat gave means the file grew while it was read.
  char extra = 0;
  ssize_t n = 0;
  do {
    n = ::read(fd.get(), &extra, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 0) return shortcutStoreFailure("단축키 설정이 변경되었습니다.");
  return std::optional<std::string>{std::move(bytes)};
}

QuorvaneError shortcutLockFailure(const platform::LockError& error, const char* openMessage) {
  if (error.kind == platform::LockError::Kind::invalid) return QuorvaneError("단축키 저장소 잠금이 유효하지 않습니다.");
  return QuorvaneError(openMessage);
}

// The exclusive section of read, edit, merge and optimistic edits: creates
// the folder and the lock file when missing and waits for the lock.
template <class T, class Body>
StoreResult<T> shortcutExclusive(const std::string& directory, Body body) {
  if (auto made = platform::makeDirectories(directory); !made) return shortcutStoreFailure(made.error());
  if (auto identity = shortcutStoreDirectoryIdentity(directory); !identity) return Unexpected{identity.error()};
  auto lock = platform::LockFile::open(shortcutStorePath(directory, ShortcutSettingsStore::lockFileName),
                                       platform::LockContent::empty);
  if (!lock) return Unexpected{shortcutLockFailure(lock.error(), "단축키 설정을 열지 못했습니다.")};
  if (auto held = lock->lock(platform::LockMode::exclusive, platform::LockWait::block); !held) {
    return shortcutStoreFailure("단축키 설정에 접근하지 못했습니다.");
  }
  return body();  // the lock goes with `lock`, whatever the body did
}

// The shared section of snapshots: it never creates the folder or the lock
// file. Before the first writer made the lock file there is nothing to lock,
// so the body runs unlocked and is discarded when a lock file appeared
// meanwhile (a first writer may have been halfway through).
template <class T, class Body>
StoreResult<T> shortcutShared(const std::string& directory, Body body) {
  const std::string lockPath = shortcutStorePath(directory, ShortcutSettingsStore::lockFileName);
  for (int attempt = 0; attempt < kLockFreeAttempts; ++attempt) {
    if (auto identity = shortcutStoreDirectoryIdentity(directory); !identity) return Unexpected{identity.error()};
    auto lock = platform::LockFile::openExisting(lockPath, platform::LockContent::empty);
    if (lock) {
      if (auto held = lock->lock(platform::LockMode::shared, platform::LockWait::block); !held) {
        return shortcutStoreFailure("단축키 설정에 접근하지 못했습니다.");
      }
      return body();
    }
    if (lock.error().kind != platform::LockError::Kind::missing) {
      return Unexpected{shortcutLockFailure(lock.error(), "단축키 저장소 잠금을 읽지 못했습니다.")};
    }
    StoreResult<T> result = body();
    struct stat st {};
    if (::lstat(lockPath.c_str(), &st) != 0) {
      if (errno == ENOENT) return result;
      return shortcutStoreFailure("단축키 저장소 잠금을 확인하지 못했습니다.");
    }
  }
  return shortcutStoreFailure("단축키 설정이 변경 중입니다. 다시 시도해 주세요.");
}

std::string shortcutResolvedDirectory(const std::string& directory) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::path(directory).lexically_normal(), error);
  return error ? fs::path(directory).lexically_normal().string() : resolved.string();
}

StoreResult<ShortcutSettingsTarget> shortcutCaptureTarget(const std::string& directory) {
  ShortcutSettingsTarget target;
  auto identity = shortcutStoreDirectoryIdentity(directory);
  if (!identity) return Unexpected{identity.error()};
  if (*identity) {
    target.device = (*identity)->device;
    target.inode = (*identity)->inode;
  }
  auto record = shortcutBoundedData(shortcutStorePath(directory, ShortcutSettingsStore::settingsFileName));
  if (!record) return Unexpected{record.error()};
  target.record = std::move(*record);
  if (!target.record) {
    for (const auto name : {ShortcutSettingsStore::legacyPowerFileName, ShortcutSettingsStore::legacyRotationFileName}) {
      auto legacy = shortcutBoundedData(shortcutStorePath(directory, name));
      if (!legacy) return Unexpected{legacy.error()};
      target.legacy.push_back(std::move(*legacy));
    }
  }
  target.directory = shortcutResolvedDirectory(directory);
  return target;
}

// The switches an older file names, each set to its boolean; other names are
// skipped. A later file wins for a name both hold.
StoreResult<std::map<ShortcutSetting, bool>> shortcutLegacyValues(const std::vector<std::optional<std::string>>& files) {
  std::map<ShortcutSetting, bool> values;
  for (const auto& bytes : files) {
    if (!bytes) continue;
    auto decoded = json::decode<std::map<std::string, bool>>(*bytes);
    if (!decoded) return shortcutStoreFailure(decoded.error());
    for (const auto& [name, value] : *decoded) {
      if (const auto setting = ShortcutSettingInfo::fromRawValue(name)) values[*setting] = value;
    }
  }
  return values;
}

ShortcutSettings shortcutLegacySettings(const std::map<ShortcutSetting, bool>& values, const std::string& writer) {
  ShortcutSettings settings;
  for (const auto& [setting, value] : values) {
    settings.fields[std::string(ShortcutSettingInfo::rawValue(setting))] = ShortcutSettingValue{value, 0, writer};
  }
  return settings;
}

// The settings file decoded and checked; a file that fails is never repaired.
StoreResult<ShortcutSettingsStore::Record> shortcutDecodedRecord(std::string_view bytes) {
  auto record = json::decode<ShortcutSettingsStore::Record>(bytes);
  if (!record) return shortcutStoreFailure(record.error());
  if (auto valid = record->settings.validated(); !valid) return Unexpected{valid.error()};
  if (!isUuidText(record->writer)) return shortcutStoreFailure("단축키 설정 소유자가 올바르지 않습니다.");
  return std::move(*record);
}

StoreResult<ShortcutSettingsSnapshot> shortcutProjection(ShortcutSettingsTarget target) {
  ShortcutSettings settings;
  if (target.record) {
    auto record = shortcutDecodedRecord(*target.record);
    if (!record) return Unexpected{record.error()};
    settings = std::move(record->settings);
  } else {
    auto legacy = shortcutLegacyValues(target.legacy);
    if (!legacy) return Unexpected{legacy.error()};
    settings = shortcutLegacySettings(*legacy, "");
  }
  return ShortcutSettingsSnapshot::of(settings, std::move(target));
}

StoreResult<void> shortcutValidateTarget(const std::string& directory, const ShortcutSettingsTarget& expected) {
  auto current = shortcutCaptureTarget(directory);
  if (!current) return Unexpected{current.error()};
  if (current->directory != expected.directory || current->record != expected.record ||
      current->legacy != expected.legacy) {
    return shortcutStoreFailure("단축키 설정이 변경되었습니다. 최신 상태를 확인해 주세요.");
  }
  if (expected.device && expected.inode && (current->device != expected.device || current->inode != expected.inode)) {
    return shortcutStoreFailure("단축키 저장소가 변경되었습니다.");
  }
  return {};
}

StoreResult<std::string> shortcutNewWriter() {
  auto writer = platform::crypto::randomUuid();
  if (!writer) return shortcutStoreFailure(writer.error());
  return std::move(*writer);
}

StoreResult<void> shortcutSave(const std::string& directory, const ShortcutSettingsStore::Record& record) {
  // Checked here once more so that no call can leave a file behind that every
  // later read would refuse.
  if (auto valid = record.settings.validated(); !valid) return Unexpected{valid.error()};
  std::string bytes;
  try {
    bytes = json::encode(record);
  } catch (const std::exception& e) {
    return shortcutStoreFailure(e.what());
  }
  const std::string path = shortcutStorePath(directory, ShortcutSettingsStore::settingsFileName);
  if (auto written = platform::writeFileAtomically(path, bytes, 0600); !written) {
    return shortcutStoreFailure(written.error());
  }
  std::error_code error;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
  if (error) return shortcutStoreFailure(path + ": " + error.message());
  return {};
}

// The stored record, inside the exclusive section. Unlike a snapshot this
// follows links and reads without a bound. With no settings file yet, the
// older files' values are taken over and saved at once.
StoreResult<ShortcutSettingsStore::Record> shortcutLoad(const std::string& directory) {
  const std::string path = shortcutStorePath(directory, ShortcutSettingsStore::settingsFileName);
  std::error_code error;
  if (fs::exists(path, error)) {
    auto bytes = platform::readFileContents(path);
    if (!bytes) return shortcutStoreFailure(bytes.error());
    return shortcutDecodedRecord(*bytes);
  }
  auto writer = shortcutNewWriter();
  if (!writer) return Unexpected{writer.error()};
  std::vector<std::optional<std::string>> files;
  for (const auto name : {ShortcutSettingsStore::legacyPowerFileName, ShortcutSettingsStore::legacyRotationFileName}) {
    const std::string legacyPath = shortcutStorePath(directory, name);
    if (!fs::exists(legacyPath, error)) continue;
    auto bytes = platform::readFileContents(legacyPath);
    if (!bytes) return shortcutStoreFailure(bytes.error());
    files.emplace_back(std::move(*bytes));
  }
  auto legacy = shortcutLegacyValues(files);
  if (!legacy) return Unexpected{legacy.error()};
  ShortcutSettingsStore::Record record{*writer, shortcutLegacySettings(*legacy, *writer)};
  if (auto saved = shortcutSave(directory, record); !saved) return Unexpected{saved.error()};
  return record;
}

// `changes` written over `settings` by `writer`, all at one clock past the
// largest stored one. Past the largest clock validation accepts, the edit is
// refused rather than producing a file no reader would take.
StoreResult<ShortcutSettings> shortcutEdited(ShortcutSettings settings, const ShortcutSettingsChanges& changes,
                                             const std::string& writer) {
  if (changes.empty()) return settings;
  uint64_t largest = 0;
  for (const auto& [name, value] : settings.fields) largest = std::max(largest, value.clock);
  if (largest >= std::numeric_limits<uint64_t>::max() - 2) {
    return shortcutStoreFailure("단축키 설정 형식이 올바르지 않습니다.");
  }
  const uint64_t clock = largest + 1;
  for (const auto& [setting, value] : changes) {
    settings.fields[std::string(ShortcutSettingInfo::rawValue(setting))] = ShortcutSettingValue{value, clock, writer};
  }
  return settings;
}

StoreResult<void> shortcutAdmit(const ShortcutSettingsAdmission& admission) {
  if (!admission) return {};
  return admission();
}

}  // namespace

ShortcutSettingsStore::Record ShortcutSettingsStore::Record::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "writer"), json::required<ShortcutSettings>(j, "settings")};
}

json::Json ShortcutSettingsStore::Record::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "writer", writer);
  json::put(j, "settings", settings);
  return j;
}

Expected<ShortcutSettingsSnapshot, QuorvaneError> ShortcutSettingsStore::snapshot() const {
  return shortcutShared<ShortcutSettingsSnapshot>(directory_, [&]() -> StoreResult<ShortcutSettingsSnapshot> {
    auto target = shortcutCaptureTarget(directory_);
    if (!target) return Unexpected{target.error()};
    return shortcutProjection(std::move(*target));
  });
}

Expected<void, QuorvaneError> ShortcutSettingsStore::requireTarget(const ShortcutSettingsTarget& target) const {
  return shortcutShared<void>(directory_, [&] { return shortcutValidateTarget(directory_, target); });
}

Expected<ShortcutSettingsSnapshot, QuorvaneError> ShortcutSettingsStore::editSnapshot(
    const ShortcutSettingsChanges& changes, const ShortcutSettingsTarget& target,
    const ShortcutSettingsAdmission& admission) const {
  if (changes.empty()) return shortcutStoreFailure("단축키 변경 내용이 없습니다.");
  return shortcutExclusive<ShortcutSettingsSnapshot>(directory_, [&]() -> StoreResult<ShortcutSettingsSnapshot> {
    if (auto same = shortcutValidateTarget(directory_, target); !same) return Unexpected{same.error()};
    // The starting point is what the snapshot saw, not the disk read again.
    Record record;
    if (target.record) {
      auto stored = shortcutDecodedRecord(*target.record);
      if (!stored) return Unexpected{stored.error()};
      record = std::move(*stored);
    } else {
      auto writer = shortcutNewWriter();
      if (!writer) return Unexpected{writer.error()};
      auto legacy = shortcutLegacyValues(target.legacy);
      if (!legacy) return Unexpected{legacy.error()};
      record = Record{*writer, shortcutLegacySettings(*legacy, *writer)};
    }
    auto edited = shortcutEdited(std::move(record.settings), changes, record.writer);
    if (!edited) return Unexpected{edited.error()};
    record.settings = std::move(*edited);
    if (auto admitted = shortcutAdmit(admission); !admitted) return Unexpected{admitted.error()};
    if (auto same = shortcutValidateTarget(directory_, target); !same) return Unexpected{same.error()};
    if (auto saved = shortcutSave(directory_, record); !saved) return Unexpected{saved.error()};
    auto after = shortcutCaptureTarget(directory_);
    if (!after) return Unexpected{after.error()};
    return ShortcutSettingsSnapshot::of(record.settings, std::move(*after));
  });
}

Expected<ShortcutSettings, QuorvaneError> ShortcutSettingsStore::read() const {
  return shortcutExclusive<ShortcutSettings>(directory_, [&]() -> StoreResult<ShortcutSettings> {
    auto record = shortcutLoad(directory_);
    if (!record) return Unexpected{record.error()};
    return std::move(record->settings);
  });
}

Expected<ShortcutSettings, QuorvaneError> ShortcutSettingsStore::edit(const ShortcutSettingsChanges& changes,
                                                                      const std::optional<std::string>& expectedRevision,
                                                                      const ShortcutSettingsAdmission& admission) const {
  return shortcutExclusive<ShortcutSettings>(directory_, [&]() -> StoreResult<ShortcutSettings> {
    auto record = shortcutLoad(directory_);
    if (!record) return Unexpected{record.error()};
    if (expectedRevision && *expectedRevision != record->settings.revision()) {
      return shortcutStoreFailure("다른 기기에서 단축키 설정이 변경되었습니다.");
    }
    auto edited = shortcutEdited(std::move(record->settings), changes, record->writer);
    if (!edited) return Unexpected{edited.error()};
    record->settings = std::move(*edited);
    if (auto admitted = shortcutAdmit(admission); !admitted) return Unexpected{admitted.error()};
    if (auto saved = shortcutSave(directory_, *record); !saved) return Unexpected{saved.error()};
    return std::move(record->settings);
  });
}

Expected<ShortcutSettings, QuorvaneError> ShortcutSettingsStore::merge(const ShortcutSettings& incoming) const {
  if (auto valid = incoming.validated(); !valid) return Unexpected{valid.error()};
  return shortcutExclusive<ShortcutSettings>(directory_, [&]() -> StoreResult<ShortcutSettings> {
    auto record = shortcutLoad(directory_);
    if (!record) return Unexpected{record.error()};
    ShortcutSettings merged = record->settings.merging(incoming);
    if (merged == record->settings) return merged;
    record->settings = merged;
    if (auto saved = shortcutSave(directory_, *record); !saved) return Unexpected{saved.error()};
    return merged;
  });
}

}  // namespace tw
