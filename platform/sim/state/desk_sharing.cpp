#include "platform/sim/state/desk_sharing.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/errno_message.hpp"

namespace tw::platform::sim {

namespace {

constexpr mode_t kSharedFolderMode = 02770;

}  // namespace

DeskSharing DeskSharing::ofFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == kSharedFolderMode) {
    return DeskSharing(st.st_gid);
  }
  return DeskSharing();
}

Expected<void> DeskSharing::checkFile(const struct stat& st, const std::string& path) const {
  if (!group_) {
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600) {
      return Unexpected{path + ": not a regular 0600 file of this user"};
    }
    return {};
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_gid != *group_ || (st.st_mode & 07777) != 0660) {
    return Unexpected{path + ": not a regular 0660 file of the desk's group"};
  }
  return {};
}

Expected<void> DeskSharing::makeFolder(const std::string& path) const {
  if (!group_) return makePrivateDirectory(path);
  // The new folder takes the desk's group from its set-group-ID parent; the
  // mode is set again because the umask may have narrowed it.
  if (::mkdir(path.c_str(), kSharedFolderMode) == 0) {
    if (::chmod(path.c_str(), kSharedFolderMode) != 0) return Unexpected{errnoMessage("chmod", path, errno)};
  } else if (errno != EEXIST) {
    return Unexpected{errnoMessage("mkdir", path, errno)};
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Unexpected{errnoMessage("lstat", path, errno)};
  if (!S_ISDIR(st.st_mode) || st.st_gid != *group_ || (st.st_mode & 07777) != kSharedFolderMode) {
    return Unexpected{path + ": not a 2770 folder of the desk's group"};
  }
  return {};
}

Expected<UniqueFd> DeskSharing::openShared(const std::string& path, int access) const {
  UniqueFd fd(::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode()));
  if (fd) {
    // The umask may have narrowed the mode; no byte is written yet.
    if (::fchmod(fd.get(), fileMode()) != 0) return Unexpected{errnoMessage("chmod", path, errno)};
  } else if (errno == EEXIST) {
    fd.reset(::open(path.c_str(), access | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) return Unexpected{errnoMessage("open", path, errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Unexpected{errnoMessage("fstat", path, errno)};
  if (auto checked = checkFile(st, path); !checked) return Unexpected{checked.error()};
  return fd;
}

Expected<DeskSharing::Lock> DeskSharing::lock(const std::string& path) const {
  if (!group_) {
    auto lock = LockFile::acquire(path, LockMode::exclusive);
    if (!lock) return Unexpected{lock.error().message};
    return Lock(std::move(*lock));
  }
  auto fd = openShared(path, O_RDWR);
  if (!fd) return Unexpected{fd.error()};
  while (::flock(fd->get(), LOCK_EX) != 0) {
    if (errno != EINTR) return Unexpected{errnoMessage("flock", path, errno)};
  }
  return Lock(std::move(*fd));
}

Expected<UniqueFd> DeskSharing::openForAppend(const std::string& path) const {
  if (group_) return openShared(path, O_WRONLY | O_APPEND);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Unexpected{errnoMessage("open", path, errno)};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Unexpected{errnoMessage("fstat", path, errno)};
  if (auto checked = checkFile(st, path); !checked) return Unexpected{checked.error()};
  return fd;
}

}  // namespace tw::platform::sim
