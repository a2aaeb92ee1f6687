#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace tw::platform {

// Writes every byte of `bytes` to `fd`, going on after partial writes and
// retrying writes interrupted by a signal. False when a write fails otherwise
// or writes nothing.
inline bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace tw::platform
