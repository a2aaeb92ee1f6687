#include "links/socket_endpoint.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "links/controller_socket.hpp"
#include "platform/runtime/files/private_directory.hpp"
#include "platform/runtime/processes/local_socket.hpp"

namespace tw {
namespace {

using Step = SocketEndpointFailure::Step;

Unexpected<SocketEndpointFailure> failedAt(Step step, std::string detail = {}) {
  return Unexpected{SocketEndpointFailure{step, std::move(detail)}};
}

// Examined without following links: an existing folder keeps its mode, and a
// looser one is refused, never repaired.
bool ownerOnlyFolder(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Clears the path for a new socket file.
Expected<void, SocketEndpointFailure> clearEndpoint(const std::string& endpoint) {
  struct stat st {};
  if (::lstat(endpoint.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return failedAt(Step::endpoint);
  }
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return failedAt(Step::endpoint);
  if (ControllerSocket::connect(endpoint)) return failedAt(Step::busy);
  // Nobody answers: a server that ended without cleaning up left it.
  if (::unlink(endpoint.c_str()) != 0 && errno != ENOENT) return failedAt(Step::staleRemoval);
  return {};
}

}  // namespace

Expected<ListeningEndpoint, SocketEndpointFailure> listenAtEndpoint(const std::string& endpoint, int backlog) {
  const std::string folder = std::filesystem::path(endpoint).parent_path().string();
  if (auto made = platform::makeDirectories(folder); !made) return failedAt(Step::folder, made.error());
  if (!ownerOnlyFolder(folder)) return failedAt(Step::directory);
  if (auto cleared = clearEndpoint(endpoint); !cleared) return Unexpected{cleared.error()};

  platform::UniqueFd listener = platform::localStreamSocket();
  if (!listener) return failedAt(Step::socket);
  const auto address = ControllerSocket::address(endpoint);
  if (!address) return failedAt(Step::address, address.error().message);
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length) != 0) {
    return failedAt(Step::bind);
  }
  struct stat st {};
  if (::chmod(endpoint.c_str(), 0600) != 0 || ::lstat(endpoint.c_str(), &st) != 0 ||
      ::listen(listener.get(), backlog) != 0) {
    ::unlink(endpoint.c_str());
    return failedAt(Step::listen);
  }
  return ListeningEndpoint{std::move(listener), static_cast<uint64_t>(st.st_ino)};
}

bool removeEndpoint(const std::string& endpoint, uint64_t inode) {
  struct stat st {};
  if (inode == 0 || ::lstat(endpoint.c_str(), &st) != 0) return false;
  if (!S_ISSOCK(st.st_mode) || static_cast<uint64_t>(st.st_ino) != inode) return false;
  return ::unlink(endpoint.c_str()) == 0;
}

}  // namespace tw
