#include "platform/runtime/processes/unnamed_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/runtime/processes/descriptor_info.hpp"

namespace tw::platform {
namespace {

std::optional<int> intOption(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof(value);
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0 || length != sizeof(value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<uint64_t> unnamedSocketInode(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid()) return std::nullopt;
  const auto inode = static_cast<uint64_t>(status.st_ino);
  if (inode == 0 || descriptorTarget(fd) != "socket:[" + std::to_string(inode) + "]") return std::nullopt;
  return inode;
}

bool isLocalStreamSocket(int fd) {
  return intOption(fd, SO_DOMAIN) == AF_UNIX && intOption(fd, SO_TYPE) == SOCK_STREAM;
}

std::optional<int> socketTypeOption(int fd) { return intOption(fd, SO_TYPE); }

std::optional<bool> socketListens(int fd) {
  const auto listening = intOption(fd, SO_ACCEPTCONN);
  if (!listening) return std::nullopt;
  return *listening != 0;
}

bool socketAddressIsUnnamed(int fd, SocketAddressSide side) {
  sockaddr_un address{};
  socklen_t length = sizeof(address);
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  const int read = side == SocketAddressSide::local ? ::getsockname(fd, raw, &length) : ::getpeername(fd, raw, &length);
  if (read != 0 || length < sizeof(sa_family_t) || length > sizeof(address)) return false;
  if (address.sun_family != AF_UNIX) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
  return std::all_of(bytes + sizeof(sa_family_t), bytes + length, [](unsigned char byte) { return byte == 0; });
}

}  // namespace tw::platform
