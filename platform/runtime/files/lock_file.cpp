#include "platform/runtime/files/lock_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/runtime/processes/errno_message.hpp"

namespace tw::platform {

namespace {

Unexpected<LockError> lockError(LockError::Kind kind, std::string message) {
  return Unexpected{LockError{kind, std::move(message)}};
}

// Opens the lock file without following a symbolic link and trusts it only as
// a regular file of this user, closed to group and others, with one link (and
// empty when `content` asks for it). Without O_NONBLOCK a FIFO put in the
// file's place would stall the open.
Expected<UniqueFd, LockError> openLockFile(const std::string& path, int flags,
                                           LockContent content = LockContent::any, bool tellMissing = false) {
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) {
    const int error = errno;
    const bool missing = tellMissing && error == ENOENT;
    return lockError(missing ? LockError::Kind::missing : LockError::Kind::io, errnoMessage("open", path, error));
  }

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return lockError(LockError::Kind::io, errnoMessage("fstat", path, errno));
  if (!S_ISREG(st.st_mode)) return lockError(LockError::Kind::invalid, path + ": not a regular file");
  if (st.st_uid != ::geteuid()) return lockError(LockError::Kind::invalid, path + ": owned by another user");
  if ((st.st_mode & 077) != 0) return lockError(LockError::Kind::invalid, path + ": open to group or others");
  if (st.st_nlink != 1) return lockError(LockError::Kind::invalid, path + ": has more than one link");
  if (content == LockContent::empty && st.st_size != 0) return lockError(LockError::Kind::invalid, path + ": not empty");
  return fd;
}

// flock, retried when a signal interrupts it; false with errno set otherwise.
bool flockRetrying(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

Expected<LockFile, LockError> LockFile::acquire(const std::string& path, LockMode mode, LockWait wait) {
  auto file = open(path);
  if (!file) return file;
  if (auto locked = file->lock(mode, wait); !locked) return Unexpected{locked.error()};
  return file;
}

Expected<LockFile, LockError> LockFile::open(const std::string& path, LockContent content) {
  auto fd = openLockFile(path, O_RDWR | O_CREAT, content);
  if (!fd) return Unexpected{fd.error()};
  return LockFile(path, std::move(*fd));
}

Expected<LockFile, LockError> LockFile::openExisting(const std::string& path, LockContent content) {
  auto fd = openLockFile(path, O_RDONLY, content, /*tellMissing=*/true);
  if (!fd) return Unexpected{fd.error()};
  return LockFile(path, std::move(*fd));
}

Expected<void, LockError> LockFile::lock(LockMode mode, LockWait wait) {
  int operation = mode == LockMode::exclusive ? LOCK_EX : LOCK_SH;
  if (wait == LockWait::tryOnce) operation |= LOCK_NB;
  if (!flockRetrying(fd_.get(), operation)) {
    if (errno == EWOULDBLOCK) return lockError(LockError::Kind::busy, path_ + ": held by another process");
    return lockError(LockError::Kind::lock, errnoMessage("flock", path_, errno));
  }
  return {};
}

Expected<LockProbe, LockError> LockFile::probe(const std::string& path) {
  auto fd = openLockFile(path, O_RDONLY);
  if (!fd) return Unexpected{fd.error()};
  if (flockRetrying(fd->get(), LOCK_SH | LOCK_NB)) {
    // Granted: nobody holds it exclusively. Closing gives the shared lock back.
    return LockProbe{};
  }
  if (errno == EWOULDBLOCK) return LockProbe{true, std::move(*fd)};
  return lockError(LockError::Kind::lock, errnoMessage("flock", path, errno));
}

}  // namespace tw::platform
