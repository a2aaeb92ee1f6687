#include "platform/runtime/files/file_contents.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/processes/errno_message.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::platform {

Expected<std::string> readFileContents(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Unexpected{errnoMessage("open", path, errno)};
  return readDescriptorContents(fd.get(), path);
}

Expected<std::string> readDescriptorContents(int fd, const std::string& path) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Unexpected{errnoMessage("read", path, errno)};
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace tw::platform
