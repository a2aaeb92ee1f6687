#include "diagnostics/diagnostic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw {
std::optional<std::string> readDiagnosticFile(const std::filesystem::path& path, std::size_t maximumBytes) {
  // Non-blocking, so that a FIFO put in the file's place cannot stall the
  // operation being recorded; it is then refused as not a regular file.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (static_cast<std::size_t>(info.st_size) > maximumBytes) return std::nullopt;

  // Reads on past the size seen by fstat, so that a file that grew since is
  // still refused rather than cut.
  std::string content;
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > maximumBytes) return std::nullopt;
  }
}

void createDiagnosticDirectory(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  for (const auto& component : directory) {
    partial /= component;
    ::mkdir(partial.c_str(), 0700);
  }
}

bool replaceDiagnosticFile(const std::filesystem::path& path, std::string_view bytes) {
  return platform::writeFileAtomically(path.string(), bytes, 0600).hasValue();
}

}  // namespace tw
