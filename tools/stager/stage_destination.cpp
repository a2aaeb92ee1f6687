#include "tools/stager/stage_destination.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {
namespace {

// A shared lock on the open directory, without waiting: a sweep that has
// the directory already is removing it.
bool holdShared(int folder) {
  while (::flock(folder, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The parent of a clean absolute path other than "/".
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Expected<void> checkRealStageParent(const std::string& destination) {
  std::string folder = destination;
  do {
    folder = parentOf(folder);
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
      return Unexpected(std::string("stage destination parent must exist without symlinks"));
  } while (folder != "/");
  return {};
}

Expected<StageDestination> StageDestination::create(const std::string& path) {
  const std::string parentPath = parentOf(path);
  const std::string name = path.substr(path.rfind('/') + 1);
  auto parent = DirectoryHandle::open(parentPath);
  if (!parent) return Unexpected(std::string(createFailed));
  if (::mkdirat(parent->fd(), name.c_str(), 0700) != 0) return Unexpected(std::string(createFailed));

  StageDestination made(std::move(*parent), path, parentPath, name);
  struct stat status {};
  if (::fstatat(made.parent_.fd(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode))
    return Unexpected(std::string(verifyFailed));
  made.device_ = status.st_dev;
  made.inode_ = status.st_ino;
  // The umask may have narrowed the mode; the folder is the owner's alone,
  // nothing wider.
  platform::UniqueFd folder(::openat(made.parent_.fd(), name.c_str(), kStageFolderFlags));
  struct stat opened {};
  if (!folder || ::fstat(folder.get(), &opened) != 0 || opened.st_dev != made.device_ ||
      opened.st_ino != made.inode_ || ::fchmod(folder.get(), 0700) != 0 || !holdShared(folder.get())) {
    made.removeIfUnchanged();
    return Unexpected(std::string(verifyFailed));
  }
  made.held_ = std::move(folder);
  return made;
}

bool StageDestination::unchanged() const {
  struct stat status {};
  return ::fstatat(parent_.fd(), name_.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode) &&
         status.st_dev == device_ && status.st_ino == inode_;
}

void StageDestination::removeIfUnchanged() {
  if (unchanged()) (void)parent_.removeTree(name_);
}

}  // namespace tw
