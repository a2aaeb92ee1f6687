#include "remote/native/remote_private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {

namespace {

// Fills `buffer` whole; a read interrupted by a signal is retried, any other
// error or an early end of file fails.
bool readExactlyPrivate(int fd, std::string& buffer) {
  size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    filled += static_cast<size_t>(n);
  }
  return true;
}

// The file ends here: one more read gives end of file, not a byte that was
// added after the size was taken.
bool atEndOfPrivateFile(int fd) {
  char extra;
  for (;;) {
    const ssize_t n = ::read(fd, &extra, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

}  // namespace

std::optional<std::string> RemotePrivateFile::read(const std::string& path, Range range) {
  // Non-blocking, so that a FIFO planted at the path cannot stall the open.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  const auto size = examine(fd.get(), range);
  if (!size) return std::nullopt;
  if (afterExamineForTesting != nullptr) afterExamineForTesting(fd.get());
  return readExactly(fd.get(), *size);
}

std::optional<size_t> RemotePrivateFile::examine(int fd, Range range) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 || (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  if (st.st_size < 0) return std::nullopt;
  const auto size = static_cast<size_t>(st.st_size);
  if (size < range.lower || size > range.upper) return std::nullopt;
  return size;
}

std::optional<std::string> RemotePrivateFile::readExactly(int fd, size_t size) {
  std::string bytes(size, '\0');
  if (!readExactlyPrivate(fd, bytes) || !atEndOfPrivateFile(fd)) return std::nullopt;
  return bytes;
}

}  // namespace tw
