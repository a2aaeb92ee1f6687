#include "remote/native/remote_lock_file.hpp"

#include <sys/stat.h>

namespace tw {

Expected<platform::LockFile, RemoteError> openRemoteLockFile(const std::string& path) {
  // The open checks type, owner, mode and link count on the descriptor; only
  // the size is ours to add: a lock file never holds anything.
  auto file = platform::LockFile::open(path);
  if (!file) return Unexpected{RemoteError(RemoteFailure::storage)};
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0 || st.st_size != 0) return Unexpected{RemoteError(RemoteFailure::storage)};
  return std::move(*file);
}

}  // namespace tw
