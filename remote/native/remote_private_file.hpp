#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tw {

// Reads a small file that must be private to the user who runs this program:
// a regular file of the effective user, reached without following a final
// symbolic link, with exactly one link, nothing for group or others, a size
// inside the caller's range (both ends included), and exactly that many bytes
// before the end of file. Every refusal looks the same, nothing, so that no
// reason leaks to whoever planted the file; each caller decides what absence
// means. Holds no state; safe from any thread. Callers that need the file to
// stay unchanged hold their own locks around the read.
struct RemotePrivateFile {
  struct Range {
    size_t lower = 0;
    size_t upper = 0;
  };

  // The file's bytes, or nothing. Never leaves a descriptor open.
  static std::optional<std::string> read(const std::string& path, Range range);

  // The two steps of `read` on a descriptor the caller opened itself, for a
  // caller that must tell a failed open from a refused file: the size of a
  // file that passes every check above, then exactly that many bytes up to
  // the end of file. Nothing for a refusal.
  static std::optional<size_t> examine(int fd, Range range);
  static std::optional<std::string> readExactly(int fd, size_t size);

  // Called, when set, right after the descriptor was examined, with its
  // descriptor: lets a test change the file between the check and the read.
  // Only tests set it.
  static inline void (*afterExamineForTesting)(int fd) = nullptr;
};

}  // namespace tw
