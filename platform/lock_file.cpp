#include "platform/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/errno_message.hpp"

namespace tw::platform {

namespace {

Unexpected<LockError> lockError(LockError::Kind kind, std::string message) {
  return Unexpected{LockError{kind, std::move(message)}};
}

}  // namespace

Expected<LockFile, LockError> LockFile::acquire(const std::string& path, LockMode mode, LockWait wait) {
  auto file = open(path);
  if (!file) return file;
  if (auto locked = file->lock(mode, wait); !locked) return Unexpected{locked.error()};
  return file;
}

Expected<LockFile, LockError> LockFile::open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return lockError(LockError::Kind::io, errnoMessage("open", path, errno));

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return lockError(LockError::Kind::io, errnoMessage("fstat", path, errno));
  if (!S_ISREG(st.st_mode)) return lockError(LockError::Kind::invalid, path + ": not a regular file");
  if (st.st_uid != ::geteuid()) return lockError(LockError::Kind::invalid, path + ": owned by another user");
  if ((st.st_mode & 077) != 0) return lockError(LockError::Kind::invalid, path + ": open to group or others");
  if (st.st_nlink != 1) return lockError(LockError::Kind::invalid, path + ": has more than one link");
  return LockFile(path, std::move(fd));
}

Expected<void, LockError> LockFile::lock(LockMode mode, LockWait wait) {
  int operation = mode == LockMode::exclusive ? LOCK_EX : LOCK_SH;
  if (wait == LockWait::tryOnce) operation |= LOCK_NB;
  while (::flock(fd_.get(), operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return lockError(LockError::Kind::busy, path_ + ": held by another process");
    return lockError(LockError::Kind::io, errnoMessage("flock", path_, errno));
  }
  return {};
}

}  // namespace tw::platform
