#include "platform/runtime/processes/bounded_read.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/runtime/processes/errno_message.hpp"

namespace tw::platform {

Expected<std::string> readAtMost(int fd, size_t limit, const std::string& path) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected{errnoMessage("read", path, errno)};
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace tw::platform
