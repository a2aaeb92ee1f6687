// A client of another user reaches the routing socket and is turned away
// before anyone hears of it: the server admits this user's processes only.

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <vector>

#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "routing/transport/routing_socket.hpp"
#include "routing/transport/routing_unix_server.hpp"

namespace tw {
namespace {

class RoutingUnixServerPeer : public testing::EventLoopTest {};

TEST_F(RoutingUnixServerPeer, ClosesAClientOfAnotherUserUnseen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  QTemporaryDir dir;
  const std::string path = dir.path().toStdString() + "/data/routing.sock";
  std::vector<std::shared_ptr<RoutingConnection>> accepted;
  RoutingUnixServer server(
      path, [&](const std::shared_ptr<RoutingConnection>& connection) { accepted.push_back(connection); }, clock_);
  ASSERT_TRUE(server.start());
  const auto address = RoutingSocket::address(path);
  ASSERT_TRUE(address);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another effective user, as the kernel records it for the peer; the
    // file-system user stays root so that the private folder can be
    // entered at all.
    ::alarm(20);
    if (::seteuid(65534) != 0) ::_exit(2);
    ::setfsuid(0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address->storage), address->length) != 0) ::_exit(3);
    char byte;
    // The server's answer is to hang up.
    ::_exit(::read(fd, &byte, 1) == 0 ? 0 : 4);
  }
  int status = -1;
  bool ended = false;
  ASSERT_TRUE(testing::spinUntil([&] { return ended = ended || ::waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(accepted.empty());
  EXPECT_EQ(server.connectionCount(), 0u);
}

}  // namespace
}  // namespace tw
