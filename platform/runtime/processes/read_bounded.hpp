#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string>

namespace tw::platform {

// Reads `fd` to its end in chunks, but never takes more than `limit` + 1
// bytes: a sender cannot make the reader hold more than the limit, however
// much it writes. None when the input is longer than `limit`; the rest stays
// unread. A read error ends the input like its end would.
inline std::optional<std::string> readBounded(int fd, size_t limit) {
  std::string bytes;
  char chunk[65536];
  while (bytes.size() <= limit) {
    const size_t wanted = std::min(sizeof chunk, limit + 1 - bytes.size());
    const ssize_t n = ::read(fd, chunk, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return std::nullopt;
}

}  // namespace tw::platform
