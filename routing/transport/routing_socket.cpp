#include "routing/transport/routing_socket.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tw::RoutingSocket {
namespace {

using Case = RoutingTransportError::Case;

Unexpected<RoutingTransportError> systemFailure(const char* label, int number = errno) {
  return Unexpected{RoutingTransportError::system(label, number)};
}

// Creates `folder` and the folders above it that are missing, each 0700.
Expected<void, RoutingTransportError> makeFolders(const std::filesystem::path& folder) {
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return systemFailure("mkdir");
  }
  return {};
}

}  // namespace

std::string path(const std::string& base) { return (std::filesystem::path(base) / fileName).string(); }

Expected<void, RoutingTransportError> configure(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return systemFailure("F_GETFL");
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return systemFailure("F_SETFL");
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return systemFailure("F_SETFD");
  return {};
}

Expected<platform::LocalSocketAddress, RoutingTransportError> address(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos || path.size() > maximumPathBytes) {
    return Unexpected{RoutingTransportError(Case::unsafeSocketPath)};
  }
  auto address = platform::localSocketAddress(path);
  if (!address) return Unexpected{RoutingTransportError(Case::unsafeSocketPath)};
  return *address;
}

bool peerIsCurrentUser(int fd) {
  const auto peer = platform::peerCredentials(fd);
  return peer && peer->uid == ::geteuid();
}

Expected<platform::UniqueFd, RoutingTransportError> open(const std::string& path) {
  const auto target = address(path);
  if (!target) return Unexpected{target.error()};
  platform::UniqueFd fd = platform::localStreamSocket();
  if (!fd) return systemFailure("socket");
  if (const int failed = platform::connectLocal(fd.get(), *target); failed != 0) return systemFailure("connect", failed);
  if (!peerIsCurrentUser(fd.get())) return Unexpected{RoutingTransportError(Case::unauthorizedPeer)};
  if (auto configured = configure(fd.get()); !configured) return Unexpected{configured.error()};
  return fd;
}

Expected<void, RoutingTransportError> verifyParent(const std::string& path, bool create) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (create) {
    if (auto made = makeFolders(parent); !made) return made;
  }
  struct stat st {};
  if (::lstat(parent.c_str(), &st) != 0 || st.st_uid != ::geteuid() || !S_ISDIR(st.st_mode)) {
    return Unexpected{RoutingTransportError(Case::unsafeSocketPath)};
  }
  if (::chmod(parent.c_str(), 0700) != 0) return Unexpected{RoutingTransportError(Case::unsafeSocketPath)};
  return {};
}

}  // namespace tw::RoutingSocket
