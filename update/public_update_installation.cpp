#include "update/public_update_installation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QUuid>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/data_directory.hpp"
#include "platform/private_directory.hpp"
#include "platform/tool.hpp"
#include "update/public_update_work.hpp"

namespace tw {

namespace fs = std::filesystem;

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

PublicUpdateResult<fs::path> PublicUpdateInstallation::makeOperation() {
  const fs::path folder = base();
  if (!platform::makeDirectories(folder.string())) {
    const int number = errno;
    return lastSystemFailure(number != 0 ? number : EIO);
  }
  if (auto checked = checkDirectory(folder, true); !checked) return Unexpected{checked.error()};
  const fs::path operation =
      folder / QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  if (::mkdir(operation.c_str(), 0700) != 0) return lastSystemFailure(errno);
  return operation;
}

PublicUpdateInstallation::StopFlag PublicUpdateInstallation::stopFlag(const platform::CancellationToken& token) {
  auto flag = std::make_shared<std::atomic<bool>>(token.isCancelled());
  token.onCancel([flag] { flag->store(true); });
  return flag;
}

QCoro::Task<void> PublicUpdateInstallation::clean(fs::path operation, PublicUpdateTransaction::Identity identity) {
  std::function<PublicUpdateResult<void>()> removal = [operation, identity]() -> PublicUpdateResult<void> {
    PublicUpdateTransaction::removeIfUnchanged(operation, identity);
    return {};
  };
  // Nobody cancels a clean-up: once asked for, it runs to its end.
  const platform::CancellationToken never;
  auto removed = co_await PublicUpdateWork::run<void>(never, std::move(removal));
  (void)removed;
}

}  // namespace tw
