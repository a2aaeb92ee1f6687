// A peer for the tests of socket identity checks: it connects to a local
// socket and keeps the connection until the other end closes it.
//
//   tw_socket_peer SOCKET [UID]
//
// With UID (the tests run as root) it first becomes that user, so that the
// kernel records another user for the connection. Exit status 0 after the
// other end has closed, 2 when it could not connect, 3 when it could not
// change its user.

#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  if (argc >= 3) {
    const auto id = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0) return 3;
  }
  const std::string path = argv[1];
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return 2;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return 2;
  char byte = 0;
  while (::read(fd, &byte, 1) > 0) {
  }
  return 0;
}
