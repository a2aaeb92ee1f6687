#include "routing/transport/routing_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>

#include "platform/runtime/processes/pipe.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Case = RoutingTransportError::Case;

TEST(RoutingSocket, AddressesPathsOfAtMost103Bytes) {
  EXPECT_TRUE(RoutingSocket::address("/" + std::string(102, 'p')));
  for (const std::string& path : {"/" + std::string(103, 'p'), std::string(), std::string("/tmp/a\0b", 8)}) {
    const auto address = RoutingSocket::address(path);
    ASSERT_FALSE(address) << path.size();
    EXPECT_EQ(address.error(), RoutingTransportError(Case::unsafeSocketPath));
  }
  EXPECT_EQ(RoutingSocket::path("/data"), "/data/routing.sock");
}

TEST(RoutingSocket, ConfiguresSocketsAndPipesForTheLoop) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const platform::UniqueFd near(pair[0]), far(pair[1]);
  auto pipe = platform::makePipe();
  ASSERT_TRUE(pipe);
  ::fcntl(pipe->write.get(), F_SETFD, 0);
  for (const int fd : {near.get(), pipe->write.get()}) {
    ASSERT_TRUE(RoutingSocket::configure(fd)) << fd;
    EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  EXPECT_TRUE(RoutingSocket::peerIsCurrentUser(near.get()));
  EXPECT_FALSE(RoutingSocket::peerIsCurrentUser(pipe->read.get()));
  const auto closed = RoutingSocket::configure(-1);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), RoutingTransportError::system("F_GETFL", EBADF));
}

TEST(RoutingSocket, KeepsTheSocketFolderToThisUserAlone) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  // Made where missing, and a looser folder of this user tightened.
  const fs::path made = root / "a" / "b";
  ASSERT_TRUE(RoutingSocket::verifyParent((made / "routing.sock").string(), true));
  EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
  fs::create_directory(root / "loose");
  fs::permissions(root / "loose", fs::perms(0755));
  ASSERT_TRUE(RoutingSocket::verifyParent((root / "loose" / "routing.sock").string(), false));
  EXPECT_EQ(fs::status(root / "loose").permissions(), fs::perms::owner_all);

  // A link to a folder, and a folder that is not there, are refused.
  fs::create_directory_symlink(root / "loose", root / "link");
  for (const fs::path& parent : {root / "link", root / "missing"}) {
    const auto refused = RoutingSocket::verifyParent((parent / "routing.sock").string(), false);
    ASSERT_FALSE(refused) << parent;
    EXPECT_EQ(refused.error(), RoutingTransportError(Case::unsafeSocketPath));
  }
  EXPECT_EQ(fs::status(root / "loose").permissions(), fs::perms::owner_all);
}

TEST(RoutingSocket, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  QTemporaryDir dir;
  const fs::path foreign = fs::path(dir.path().toStdString()) / "foreign";
  fs::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const auto refused = RoutingSocket::verifyParent((foreign / "routing.sock").string(), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), RoutingTransportError(Case::unsafeSocketPath));
}

}  // namespace
}  // namespace tw
