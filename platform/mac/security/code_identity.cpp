#include "platform/mac/security/code_identity.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/pidfd.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

// Linux 6.5 and later hand out a process descriptor of a socket's peer;
// older C library headers do not name the option yet.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace tw::platform {
namespace {

// A process descriptor of the process that connected. Kernels without the
// socket option fall back to opening one by process id, which cannot tell a
// process that took over the id of a peer that already ended.
UniqueFd peerProcessDescriptor(int fd, pid_t pid) {
  int pidfd = -1;
  socklen_t length = sizeof(pidfd);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && length == sizeof(pidfd)) {
    return UniqueFd(pidfd);
  }
  if (errno != ENOPROTOOPT) return UniqueFd();
  return UniqueFd(pidfdOpen(pid));
}

// The process id a process descriptor stands for, -1 once that process has
// ended.
pid_t pidOfDescriptor(int pidfd) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(pidfd));
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("Pid:")) continue;
    try {
      return static_cast<pid_t>(std::stol(line.substr(4)));
    } catch (const std::exception&) {
      return -1;
    }
  }
  return -1;
}

bool pinnedProcessRunning(int pidfd) {
  pollfd ended{pidfd, POLLIN, 0};
  return ::poll(&ended, 1, 0) == 0;
}

std::optional<std::string> peerExecutable(pid_t pid) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), target, sizeof(target));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(target)) return std::nullopt;
  return std::string(target, static_cast<size_t>(length));
}

}  // namespace

std::optional<SocketPeer> CodeIdentity::socketPeer(int fd) {
  const auto credentials = peerCredentials(fd);
  if (!credentials || credentials->pid <= 0) return std::nullopt;
  const UniqueFd pidfd = peerProcessDescriptor(fd, credentials->pid);
  if (!pidfd || pidOfDescriptor(pidfd.get()) != credentials->pid) return std::nullopt;
  const auto executable = peerExecutable(credentials->pid);
  // While the pinned process lives its id names nobody else, so the program
  // read above was its own.
  if (!executable || !pinnedProcessRunning(pidfd.get())) return std::nullopt;
  return SocketPeer{credentials->pid, credentials->uid, *executable};
}

std::optional<std::string> CodeIdentity::runningExecutable(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const UniqueFd pidfd(pidfdOpen(pid));
  if (!pidfd || !pinnedProcessRunning(pidfd.get())) return std::nullopt;
  const auto executable = peerExecutable(pid);
  if (!executable || !pinnedProcessRunning(pidfd.get())) return std::nullopt;
  return executable;
}

std::optional<std::string> CodeIdentity::ownExecutable() {
  char resolved[PATH_MAX];
  if (::realpath("/proc/self/exe", resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

std::optional<std::string> CodeIdentity::applicationOf(const std::string& executable) {
  const std::filesystem::path path(executable);
  const auto folder = path.parent_path();
  const auto contents = folder.parent_path();
  const auto bundle = contents.parent_path();
  if (folder.filename() != "MacOS" || contents.filename() != "Contents" || bundle.extension() != ".app") {
    return std::nullopt;
  }
  return bundle.string();
}

}  // namespace tw::platform
