#include "update/public_update_installation.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QUuid>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bundle/app_update_gate.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "update/public_update_work.hpp"

namespace tw {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder of operations, open and locked exclusively. A folder is made
// and held under this lock, and a sweep decides under it, so that no sweep
// ever finds a new folder before its hold.
platform::UniqueFd lockedOperations(const fs::path& folder) {
  platform::UniqueFd operations(::open(folder.c_str(), kFolderFlags));
  if (!operations) return operations;
  while (::flock(operations.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return {};
  }
  return operations;
}

}  // namespace

fs::path PublicUpdateInstallation::target() {
  const auto path = platform::macPath("/Applications/Tarnwick.app");
  return path ? fs::path(*path) : fs::path();
}

fs::path PublicUpdateInstallation::base() {
  return fs::path(QDir::homePath().toStdString()) / "Library/Caches/com.vesk.Quorvane/public-updates";
}

fs::path PublicUpdateInstallation::result() { return dataDirectory() / "public-update-result.json"; }

PublicUpdateResult<void> PublicUpdateInstallation::checkDirectory(const fs::path& directory, bool isPrivate) {
  fs::path normal = directory.lexically_normal();
  // "a/b/" names the folder "a/b", which is what realpath answers.
  if (normal.has_parent_path() && normal.filename().empty()) normal = normal.parent_path();
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(normal.c_str(), nullptr), &std::free);
  if (auto same = PublicUpdateVerification::require(resolved && normal == fs::path(resolved.get())); !same) return same;
  struct stat st {};
  if (auto folder = PublicUpdateVerification::require(::lstat(normal.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
      !folder) {
    return folder;
  }
  if (!isPrivate) return {};
  return PublicUpdateVerification::require(st.st_uid == ::geteuid() && (st.st_mode & 0777) == 0700);
}

PublicUpdateResult<PublicUpdateInstallation::ExecutableIdentity> PublicUpdateInstallation::ExecutableIdentity::read(
    const fs::path& file) {
  struct stat st {};
  if (auto plain = PublicUpdateVerification::require(::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                                                     st.st_nlink == 1);
      !plain) {
    return Unexpected{plain.error()};
  }
  return ExecutableIdentity{static_cast<uint64_t>(st.st_dev),   static_cast<uint64_t>(st.st_ino),
                            static_cast<int64_t>(st.st_size),   static_cast<int64_t>(st.st_mtim.tv_sec),
                            static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ctim.tv_sec),
                            static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

PublicUpdateResult<PublicUpdateInstallation::Operation> PublicUpdateInstallation::makeOperation() {
  const fs::path folder = base();
  if (!platform::makeDirectories(folder.string())) {
    const int number = errno;
    return lastSystemFailure(number != 0 ? number : EIO);
  }
  if (auto checked = checkDirectory(folder, true); !checked) return Unexpected{checked.error()};
  const platform::UniqueFd operations = lockedOperations(folder);
  if (!operations) return lastSystemFailure(errno != 0 ? errno : EIO);
  const fs::path operation =
      folder / QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  if (::mkdir(operation.c_str(), 0700) != 0) return lastSystemFailure(errno);
  auto hold = PublicUpdateHold::take(operation);
  if (!hold) {
    const int number = errno != 0 ? errno : EIO;
    ::rmdir(operation.c_str());
    return lastSystemFailure(number);
  }
  return Operation{operation, std::move(*hold)};
}

bool PublicUpdateInstallation::isOperationName(const std::string& name) {
  const QUuid uuid = QUuid::fromString(QString::fromStdString(name));
  return !uuid.isNull() && uuid.toString(QUuid::WithoutBraces).toUpper().toStdString() == name;
}

void PublicUpdateInstallation::sweep() {
  // An installer at work holds the update gate. One of an earlier build
  // holds no folder and would be taken for gone, so nothing goes meanwhile.
  if (AppUpdateGate::active(AppUpdateGate::directory(std::string(rootIdentifier)), false)) return;
  const fs::path folder = base();
  if (!checkDirectory(folder, true)) return;
  // Each folder taken stays open, and so this sweep's alone, until it is gone.
  std::vector<std::pair<fs::path, platform::UniqueFd>> left;
  {
    const platform::UniqueFd operations = lockedOperations(folder);
    if (!operations) return;
    std::error_code unreadable;
    for (auto entry = fs::directory_iterator(folder, unreadable); !unreadable && entry != fs::directory_iterator();
         entry.increment(unreadable)) {
      const std::string name = entry->path().filename().string();
      if (!isOperationName(name)) continue;
      platform::UniqueFd taken(::openat(operations.get(), name.c_str(), kFolderFlags));
      if (!taken || !PublicUpdateHold::unheld(taken.get())) continue;
      // A stager holds the folder it unpacks into, and may outlive the
      // process that started it.
      const platform::UniqueFd staging(::openat(taken.get(), "candidate", kFolderFlags));
      if (staging && !PublicUpdateHold::unheld(staging.get())) continue;
      left.emplace_back(entry->path(), std::move(taken));
    }
  }
  for (const auto& [operation, taken] : left) {
    struct stat st {};
    if (::fstat(taken.get(), &st) != 0) continue;
    PublicUpdateTransaction::removeIfUnchanged(
        operation, {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)});
  }
}

PublicUpdateInstallation::StopFlag PublicUpdateInstallation::stopFlag(const platform::CancellationToken& token) {
  auto flag = std::make_shared<std::atomic<bool>>(token.isCancelled());
  token.onCancel([flag] { flag->store(true); });
  return flag;
}

QCoro::Task<void> PublicUpdateInstallation::clean(fs::path operation, PublicUpdateTransaction::Identity identity,
                                                   PublicUpdateHold hold) {
  // Held until it is gone: a sweep meanwhile would be a second removal.
  std::function<PublicUpdateResult<void>()> removal = [operation, identity, hold]() -> PublicUpdateResult<void> {
    PublicUpdateTransaction::removeIfUnchanged(operation, identity);
    return {};
  };
  // Nobody cancels a clean-up: once asked for, it runs to its end.
  const platform::CancellationToken never;
  auto removed = co_await PublicUpdateWork::run<void>(never, std::move(removal));
  (void)removed;
}

}  // namespace tw
