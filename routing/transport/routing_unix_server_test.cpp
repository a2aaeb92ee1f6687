#include "routing/transport/routing_unix_server.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "routing/transport/routing_socket.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Case = RoutingTransportError::Case;

class RoutingUnixServerTest : public testing::EventLoopTest {
 protected:
  // What was let go last is deleted on the loop's next turn.
  void TearDown() override {
    accepted_.clear();
    drain();
  }

  fs::path folder() const { return fs::path(dir_.path().toStdString()) / "data"; }
  std::string socketPath() const { return (folder() / "routing.sock").string(); }

  // A server at `path` that keeps what it accepts.
  std::unique_ptr<RoutingUnixServer> server(const std::string& path) {
    return std::make_unique<RoutingUnixServer>(
        path, [this](const std::shared_ptr<RoutingConnection>& connection) { accepted_.push_back(connection); },
        clock_);
  }

  // A socket file nobody listens on, as a server that ended leaves it.
  void leaveStaleSocket(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    const platform::UniqueFd fd = platform::localStreamSocket();
    const auto address = RoutingSocket::address(path);
    ASSERT_TRUE(address);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length), 0);
  }

  static Expected<void, RoutingTransportError> expectRefused(RoutingUnixServer& server, Case reason) {
    const auto started = server.start();
    EXPECT_FALSE(started);
    if (!started) EXPECT_EQ(started.error(), RoutingTransportError(reason));
    EXPECT_FALSE(server.isRunning());
    return started;
  }

  // True once the peer of `fd` has hung up.
  static bool hungUp(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
  }

  QTemporaryDir dir_;
  std::vector<std::shared_ptr<RoutingConnection>> accepted_;
};

TEST_F(RoutingUnixServerTest, ServesAnOwnerOnlySocketAndRemovesItOnClose) {
  auto routing = server(socketPath());
  ASSERT_TRUE(routing->start());
  ASSERT_TRUE(routing->start());  // a second start changes nothing
  EXPECT_TRUE(routing->isRunning());
  EXPECT_EQ(fs::status(socketPath()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);

  auto client = RoutingSocket::open(socketPath());
  ASSERT_TRUE(client) << client.error().errorDescription();
  ASSERT_TRUE(testing::spinUntil([&] { return accepted_.size() == 1; }));
  EXPECT_EQ(routing->connectionCount(), 1u);
  routing->close();
  EXPECT_FALSE(routing->isRunning());
  EXPECT_TRUE(accepted_[0]->isClosed());
  EXPECT_TRUE(testing::spinUntil([&] { return hungUp(client->get()); }));
  EXPECT_FALSE(fs::exists(socketPath()));
  // Stopped, it may start again.
  ASSERT_TRUE(routing->start());
  EXPECT_TRUE(fs::exists(socketPath()));
}

TEST_F(RoutingUnixServerTest, RefusesPathsThatAreNoSocketAddress) {
  for (const std::string& path : {(folder() / std::string(104 - folder().string().size() - 1, 'p')).string(),
                                  (folder() / std::string("rout\0ing.sock", 13)).string()}) {
    auto routing = server(path);
    expectRefused(*routing, Case::unsafeSocketPath);
    EXPECT_TRUE(fs::is_empty(folder())) << path.size();
  }
}

TEST_F(RoutingUnixServerTest, LeavesWhatIsNoStaleSocketOfThisUserInPlace) {
  fs::create_directories(folder());
  const fs::path path = socketPath();
  const std::function<void()> makes[] = {
      [&] { std::ofstream(path) << "file"; },
      [&] { fs::create_directory(path); },
      [&] { fs::create_symlink(folder() / "elsewhere", path); },
  };
  for (const auto& make : makes) {
    make();
    auto routing = server(path);
    expectRefused(*routing, Case::unsafeSocketPath);
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    fs::remove(path);
  }
}

TEST_F(RoutingUnixServerTest, RefusesASocketFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a socket file away";
  leaveStaleSocket(socketPath());
  ASSERT_EQ(::lchown(socketPath().c_str(), 65534, 65534), 0);
  auto routing = server(socketPath());
  expectRefused(*routing, Case::unsafeSocketPath);
  EXPECT_TRUE(fs::exists(fs::symlink_status(socketPath())));
}

TEST_F(RoutingUnixServerTest, ReplacesAStaleSocketButNotALiveServer) {
  leaveStaleSocket(socketPath());
  auto first = server(socketPath());
  ASSERT_TRUE(first->start());

  auto second = server(socketPath());
  expectRefused(*second, Case::socketInUse);
  // The first server still serves, on its own file.
  drain();
  accepted_.clear();
  auto client = RoutingSocket::open(socketPath());
  ASSERT_TRUE(client);
  EXPECT_TRUE(testing::spinUntil([&] { return accepted_.size() == 1; }));
  second.reset();
  EXPECT_TRUE(fs::exists(socketPath()));
}

TEST_F(RoutingUnixServerTest, AnswersAtOnceWhenAListenersBacklogIsFull) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  const platform::UniqueFd listener = platform::localStreamSocket();
  const auto address = RoutingSocket::address(socketPath());
  ASSERT_TRUE(address);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length), 0);
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  std::vector<platform::UniqueFd> waiting;
  for (int i = 0; i < 64; ++i) {
    platform::UniqueFd fd = platform::localStreamSocket();
    platform::setNonBlocking(fd.get());
    if (platform::connectLocal(fd.get(), *address) != 0) break;
    waiting.push_back(std::move(fd));
  }
  auto routing = server(socketPath());
  expectRefused(*routing, Case::socketInUse);
}

TEST_F(RoutingUnixServerTest, KeepsTheFolderOfTheSocketPrivate) {
  fs::create_directories(folder());
  fs::permissions(folder(), fs::perms(0755));
  auto routing = server(socketPath());
  ASSERT_TRUE(routing->start());
  EXPECT_EQ(fs::status(folder()).permissions(), fs::perms::owner_all);
  routing->close();

  const fs::path link = fs::path(dir_.path().toStdString()) / "link";
  fs::create_directory_symlink(folder(), link);
  auto throughLink = server((link / "routing.sock").string());
  expectRefused(*throughLink, Case::unsafeSocketPath);
}

TEST_F(RoutingUnixServerTest, AcceptsEightClientsAtATime) {
  auto routing = server(socketPath());
  ASSERT_TRUE(routing->start());
  std::vector<platform::UniqueFd> clients;
  for (int i = 0; i < 9; ++i) {
    auto client = RoutingSocket::open(socketPath());
    ASSERT_TRUE(client);
    clients.push_back(std::move(*client));
  }
  ASSERT_TRUE(testing::spinUntil([&] { return hungUp(clients[8].get()); }));
  EXPECT_EQ(accepted_.size(), 8u);
  EXPECT_EQ(routing->connectionCount(), 8u);

  // One leaves, and its place is free again.
  clients[0].reset();
  ASSERT_TRUE(testing::spinUntil([&] { return routing->connectionCount() == 7; }));
  auto next = RoutingSocket::open(socketPath());
  ASSERT_TRUE(next);
  ASSERT_TRUE(testing::spinUntil([&] { return accepted_.size() == 9; }));
  EXPECT_EQ(routing->connectionCount(), 8u);
  EXPECT_FALSE(hungUp(next->get()));
}

TEST_F(RoutingUnixServerTest, LeavesASocketFileThatAnotherServerPutThere) {
  auto routing = server(socketPath());
  ASSERT_TRUE(routing->start());
  // Put in place while the first still exists, so it has an inode of its own.
  const std::string other = (folder() / "other.sock").string();
  leaveStaleSocket(other);
  fs::rename(other, socketPath());
  routing->close();
  EXPECT_TRUE(fs::exists(fs::symlink_status(socketPath())));
}

TEST_F(RoutingUnixServerTest, ReleasedWhileRunningItClosesItsConnectionsLater) {
  auto routing = server(socketPath());
  ASSERT_TRUE(routing->start());
  auto client = RoutingSocket::open(socketPath());
  ASSERT_TRUE(client);
  ASSERT_TRUE(testing::spinUntil([&] { return accepted_.size() == 1; }));
  routing.reset();
  EXPECT_FALSE(fs::exists(socketPath()));
  EXPECT_FALSE(accepted_[0]->isClosed());
  drain();
  EXPECT_TRUE(accepted_[0]->isClosed());
  EXPECT_TRUE(testing::spinUntil([&] { return hungUp(client->get()); }));
}

}  // namespace
}  // namespace tw
