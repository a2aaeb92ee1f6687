#include "observation/layout_connection_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/bounded_read.hpp"
#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {
Expected<std::optional<LayoutConnectionRecord>, QuorvaneError> LayoutConnectionFile::load() {
  const std::string file = path().string();
  // O_NONBLOCK keeps a FIFO in the file's place from stalling the open; it is
  // then refused as not a regular file.
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<LayoutConnectionRecord>{};
    return Unexpected{QuorvaneError(platform::errnoMessage("open", file, errno))};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > LayoutConnectionRecord::kMaxBytes) {
    return Unexpected{QuorvaneError(std::string(LayoutConnectionRecord::kUnreadable))};
  }
  // One byte past the limit tells a file that grew since fstat apart.
  auto bytes = platform::readAtMost(fd.get(), LayoutConnectionRecord::kMaxBytes + 1, file);
  if (!bytes) return Unexpected{QuorvaneError(bytes.error())};

  auto record = LayoutConnectionRecord::decoded(*bytes);
  if (!record) return Unexpected{record.error()};
  lastWritten = std::move(*bytes);
  return std::optional<LayoutConnectionRecord>(std::move(*record));
}

Expected<void, QuorvaneError> LayoutConnectionFile::write(const LayoutConnectionRecord& record) {
  auto bytes = record.encoded();
  if (!bytes) return Unexpected{bytes.error()};
  if (lastWritten == *bytes) return {};
  if (auto made = platform::makeDirectories(directory.string()); !made) {
    return Unexpected{QuorvaneError(made.error())};
  }
  if (auto written = platform::writeFileAtomically(path().string(), *bytes, 0600); !written) {
    return Unexpected{QuorvaneError(written.error())};
  }
  lastWritten = std::move(*bytes);
  return {};
}

Expected<void, QuorvaneError> LayoutConnectionFile::remove() {
  if (!lastWritten) return {};
  const std::string file = path().string();
  // A file someone else already removed is as good as removed.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return Unexpected{QuorvaneError(platform::errnoMessage("unlink", file, errno))};
  }
  lastWritten.reset();
  return {};
}

}  // namespace tw
