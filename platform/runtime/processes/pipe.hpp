#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::platform {

// Both ends of one pipe, each closed on exec so that only the child meant to
// have an end (through its standard streams) ever holds it.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

inline Expected<Pipe, std::error_code> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Unexpected{std::error_code(errno, std::generic_category())};
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

inline void setNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace tw::platform
