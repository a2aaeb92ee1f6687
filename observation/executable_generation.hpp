#pragma once

#include <optional>
#include <string>

namespace tw {

// The identity of an executable file when a resident process started from it,
// so that the process can tell when the file was replaced and exit, letting
// the next request start the new program.
struct ExecutableGeneration {
  std::string path;
  std::optional<std::string> initial;  // none when the file could not be examined

  explicit ExecutableGeneration(std::string executable);

  // "device|inode|mtime seconds|mtime nanoseconds|size" of the file that
  // `path` names after following symbolic links, or none.
  static std::optional<std::string> identity(const std::string& path);

  // Whether the file still has the identity it had at creation; never for a
  // file that was missing then.
  bool isCurrent() const;
};

}  // namespace tw
