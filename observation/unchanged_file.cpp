#include "observation/unchanged_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <limits>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/processes/bounded_read.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {

Expected<void> UnchangedFile::write(std::string_view bytes, const std::string& path) {
  if (const auto existing = readExisting(path); existing && *existing == bytes) return {};
  return replace(path, bytes);
}

std::optional<std::string> UnchangedFile::readExisting(const std::string& path) {
  // Not following a link and not waiting on a FIFO: whatever is not a
  // readable regular file is replaced.
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto bytes = platform::readAtMost(fd.get(), std::numeric_limits<size_t>::max(), path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Expected<void> UnchangedFile::replace(const std::string& path, std::string_view bytes) {
  return platform::writeFileAtomically(path, bytes, 0600);
}

}  // namespace tw
