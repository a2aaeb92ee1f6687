#include "update/public_update_transaction.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QUuid>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/runtime/processes/unique_fd.hpp"
#include "update/public_update_process.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Identity = PublicUpdateTransaction::Identity;

PublicUpdateResult<void> renameItem(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return lastSystemFailure(errno);
  return {};
}

// Removes every entry inside the open folder `folder`, following no link:
// each folder below is opened from its parent without following, so a link
// put in place meanwhile is removed, never entered.
void removeContents(int folder) {
  std::vector<std::string> names;
  if (DIR* entries = ::fdopendir(::fcntl(folder, F_DUPFD_CLOEXEC, 0))) {
    while (const dirent* entry = ::readdir(entries)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(entries);
  }
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      ::unlinkat(folder, name.c_str(), 0);
      continue;
    }
    platform::UniqueFd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child) removeContents(child.get());
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
  }
}

Identity identityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// How the steps after the private folder exists ended, and whether the
// folder must stay because it holds the previous bundle.
struct Outcome {
  PublicUpdateResult<void> result;
  bool keepPrivate = false;
};

Outcome keeping() { return {publicUpdateFailure(PublicUpdateError::installation), true}; }

Outcome swapThroughPrivate(const fs::path& candidate, const fs::path& target, const fs::path& folder,
                           const Identity& targetIdentity, const PublicUpdateTransaction::Steps& steps) {
  const fs::path copy = folder / "candidate.app";
  const fs::path previous = folder / "previous.app";
  if (auto copied = steps.copy(candidate, copy); !copied) return {copied};
  if (auto verified = steps.verify(copy, target); !verified) return {verified};
  if (auto stopped = steps.beforeSwap(); !stopped) return {stopped};
  const auto now = Identity::read(target);
  if (!now) return {Unexpected{now.error()}};
  if (*now != targetIdentity) return {publicUpdateFailure(PublicUpdateError::installation)};
  if (auto verified = steps.verify(copy, target); !verified) return {verified};

  if (auto moved = renameItem(target, previous); !moved) return {moved};
  if (auto moved = renameItem(copy, target); !moved) {
    if (!renameItem(previous, target)) return keeping();
    return {moved};
  }
  auto ready = steps.readiness();
  if (ready) return {ready};
  if (!steps.rollbackQuiesce()) return keeping();
  if (!renameItem(target, folder / "failed.app")) return keeping();
  if (!renameItem(previous, target)) return keeping();
  return {ready};
}

}  // namespace

PublicUpdateResult<Identity> Identity::read(const fs::path& directory) {
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return publicUpdateFailure(PublicUpdateError::installation);
  }
  return identityOf(st);
}

PublicUpdateResult<void> PublicUpdateTransaction::copyBundle(const fs::path& source, const fs::path& destination) {
  const auto copied = PublicUpdateProcess::status("/usr/bin/ditto", {source.string(), destination.string()},
                                                  copyTimeout);
  if (!copied) return Unexpected{copied.error()};
  if (copied->status != 0) return publicUpdateFailure(PublicUpdateError::installation);
  return {};
}

PublicUpdateResult<void> PublicUpdateTransaction::run(const fs::path& candidate, const fs::path& target,
                                                      const Steps& steps) {
  const auto targetIdentity = Identity::read(target);
  if (!targetIdentity) return Unexpected{targetIdentity.error()};
  if (auto verified = steps.verify(candidate, target); !verified) return verified;

  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  const fs::path folder = target.parent_path() / (std::string(privatePrefix) + uuid.toStdString());
  if (::mkdir(folder.c_str(), 0700) != 0) return lastSystemFailure(errno);
  const auto folderIdentity = Identity::read(folder);
  if (!folderIdentity) return Unexpected{folderIdentity.error()};

  Outcome outcome = swapThroughPrivate(candidate, target, folder, *targetIdentity, steps);
  if (!outcome.keepPrivate) removeIfUnchanged(folder, *folderIdentity);
  return std::move(outcome.result);
}

void PublicUpdateTransaction::removeIfUnchanged(const fs::path& directory, const Identity& identity) {
  const auto before = Identity::read(directory);
  if (!before || *before != identity) return;
  platform::UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // The folder opened is checked too: one swapped in after the first look
  // is left alone.
  if (!folder || ::fstat(folder.get(), &st) != 0 || identityOf(st) != identity) return;
  removeContents(folder.get());
  ::rmdir(directory.c_str());
}

}  // namespace tw
