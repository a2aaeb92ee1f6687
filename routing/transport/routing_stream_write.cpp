#include "routing/transport/routing_stream_write.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/sigpipe_guard.hpp"

namespace tw {

bool isSocketDescriptor(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

ssize_t writeToStream(int fd, bool isSocket, const char* data, size_t size) {
  if (isSocket) return platform::moveSome(fd, const_cast<char*>(data), size, true);
  platform::SigpipeGuard guard;
  const ssize_t n = ::write(fd, data, size);
  const int failure = errno;
  if (n < 0 && failure == EPIPE) guard.noteBrokenPipe();
  errno = failure;
  return n;
}

}  // namespace tw
