#include "remote/local/local_mcp_listener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "platform/runtime/processes/local_socket.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Channel = LocalMCPListener::Channel;

// A listener on a socket in a private folder of this test, with callbacks
// that record what the owner hears.
class LocalMCPListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tw-listener-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = (root_ / "run").string();
    endpoint_ = folder_ + "/local.sock";
  }
  void TearDown() override {
    listeners_.clear();
    fs::remove_all(root_);
  }

  LocalMCPListener& listener() {
    auto authenticate = [this](int) {
      checks_++;
      return admit_.load();
    };
    auto opened = [this](const std::shared_ptr<Channel>& channel) {
      const std::lock_guard guard(lock_);
      opened_.push_back(channel);
      changed_.notify_all();
    };
    auto ended = [this](const std::shared_ptr<Channel>&) {
      const std::lock_guard guard(lock_);
      ended_++;
      changed_.notify_all();
    };
    listeners_.push_back(std::make_unique<LocalMCPListener>(endpoint_, authenticate, opened, ended));
    return *listeners_.back();
  }

  platform::UniqueFd connect() {
    auto connection = ControllerSocket::connect(endpoint_);
    EXPECT_TRUE(connection) << endpoint_;
    return connection ? std::move(*connection) : platform::UniqueFd();
  }
  // The channel opened as the `count`th.
  std::shared_ptr<Channel> awaitOpened(size_t count) {
    std::unique_lock lock(lock_);
    if (!changed_.wait_for(lock, 10s, [&] { return opened_.size() >= count; })) return nullptr;
    return opened_[count - 1];
  }
  bool awaitEnded(int count) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, 10s, [&] { return ended_ >= count; });
  }
  size_t openedCount() {
    const std::lock_guard guard(lock_);
    return opened_.size();
  }
  int endedCount() {
    const std::lock_guard guard(lock_);
    return ended_;
  }
  // Whether the other end closed `fd`, waiting at most 10 s.
  static bool closedByPeer(int fd) {
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, 10'000) != 1) return false;
    char byte = 0;
    return ::recv(fd, &byte, 1, 0) <= 0;
  }
  static struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  fs::path root_;
  std::string folder_;
  std::string endpoint_;
  std::atomic<int> checks_ = 0;
  std::atomic<bool> admit_ = true;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<Channel>> opened_;
  int ended_ = 0;
  std::vector<std::unique_ptr<LocalMCPListener>> listeners_;
};

TEST_F(LocalMCPListenerTest, StartsOnlyOnAnEndpointItCanTrust) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* failure;  // nullptr: it starts
  } cases[] = {
      {"a folder open to others", [&] { fs::create_directory(folder_); ::chmod(folder_.c_str(), 0755); }, "directory"},
      {"a regular file at the path", [&] { ::mkdir(folder_.c_str(), 0700); std::ofstream(endpoint_) << "x"; },
       "endpoint"},
      {"a symbolic link at the path", [&] { ::mkdir(folder_.c_str(), 0700); fs::create_symlink("/tmp", endpoint_); },
       "endpoint"},
      {"a stale socket of this user",
       [&] {
         ::mkdir(folder_.c_str(), 0700);
         platform::UniqueFd stale = platform::localStreamSocket();
         const auto address = platform::localSocketAddress(endpoint_);
         ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length), 0);
       },
       nullptr},
      {"nothing yet", [] {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_);
    c.prepare();
    auto& tried = listener();
    const auto started = tried.start();
    if (c.failure) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error().message, c.failure);
      continue;
    }
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_EQ(statOf(folder_).st_mode & 07777, 0700u);
    EXPECT_EQ(statOf(endpoint_).st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISSOCK(statOf(endpoint_).st_mode));
    const size_t before = openedCount();
    auto client = connect();
    EXPECT_NE(awaitOpened(before + 1), nullptr);
    tried.close();
  }
}

TEST_F(LocalMCPListenerTest, ASecondListenerFindsTheFirstBusyAndLeavesItsSocket) {
  ASSERT_TRUE(listener().start());
  const auto inode = statOf(endpoint_).st_ino;
  const auto second = listener().start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "busy");
  EXPECT_EQ(statOf(endpoint_).st_ino, inode);
  auto client = connect();
  EXPECT_NE(awaitOpened(1), nullptr) << "the first still serves";
}

TEST_F(LocalMCPListenerTest, AdmitsSixteenChannelsAndClosesTheSeventeenthUnchecked) {
  ASSERT_TRUE(listener().start());
  std::vector<platform::UniqueFd> clients;
  for (size_t i = 1; i <= 16; ++i) {
    clients.push_back(connect());
    ASSERT_NE(awaitOpened(i), nullptr) << i;
  }
  EXPECT_EQ(checks_, 16);
  auto refused = connect();
  EXPECT_TRUE(closedByPeer(refused.get()));
  EXPECT_EQ(checks_, 16) << "the peer check is not run";
  EXPECT_EQ(openedCount(), 16u);

  clients.front().reset();
  ASSERT_TRUE(awaitEnded(1));
  auto next = connect();
  EXPECT_NE(awaitOpened(17), nullptr) << "a place came free";
  EXPECT_EQ(checks_, 17);
}

TEST_F(LocalMCPListenerTest, ClosesAConnectionThatFailsThePeerCheckWithoutTellingTheOwner) {
  admit_ = false;
  auto& serving = listener();
  ASSERT_TRUE(serving.start());
  auto client = connect();
  EXPECT_TRUE(closedByPeer(client.get()));
  serving.close();
  EXPECT_EQ(checks_, 1);
  EXPECT_EQ(openedCount(), 0u);
  EXPECT_EQ(endedCount(), 0);
}

TEST_F(LocalMCPListenerTest, EndsTheChannelOnAFrameLengthOutOfBounds) {
  ASSERT_TRUE(listener().start());
  const std::string lengths[] = {std::string("\0\0\0\0", 4), std::string("\0\1\0\1", 4)};  // 0 and 65,537
  for (size_t i = 0; i < std::size(lengths); ++i) {
    auto client = connect();
    const auto channel = awaitOpened(i + 1);
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(::send(client.get(), lengths[i].data(), 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(awaitEnded(static_cast<int>(i + 1)));
    EXPECT_FALSE(channel->isConnected());
    EXPECT_TRUE(closedByPeer(client.get()));
  }
  EXPECT_EQ(endedCount(), 2) << "once per channel";
}

TEST_F(LocalMCPListenerTest, SendsFramesUpToTheLimitAndKeepsTheChannelAfterARefusedOne) {
  ASSERT_TRUE(listener().start());
  auto client = connect();
  const auto channel = awaitOpened(1);
  ASSERT_NE(channel, nullptr);

  const std::string largest(65'536, 'a');
  auto sent = std::async(std::launch::async, [&] { return channel->send(largest); });
  const auto received = ControllerSocket::read(client.get(), 10, 1 << 20);
  ASSERT_TRUE(sent.get());
  ASSERT_TRUE(received);
  EXPECT_EQ(*received, largest);

  const auto tooLarge = channel->send(std::string(65'537, 'a'));
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error().message, "closed");
  EXPECT_TRUE(channel->isConnected());
  ASSERT_TRUE(channel->send("after"));
  const auto after = ControllerSocket::read(client.get(), 10, 1 << 20);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, "after") << "one frame, nothing between";

  channel->close();
  const auto closed = channel->send("late");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "closed");
}

class LocalMCPChannelStream : public LocalMCPListenerTest {
 protected:
  // Takes every frame of `channel` on this loop until its stream ends.
  static QCoro::Task<> consume(std::shared_ptr<Channel> channel, std::vector<std::string>& into, bool& done) {
    while (auto frame = co_await channel->messages.next()) into.push_back(*frame);
    done = true;
  }

  testing::TestApplication app_;
};

TEST_F(LocalMCPChannelStream, AFullStreamClosesTheChannelAndStillDeliversWhatItHolds) {
  ASSERT_TRUE(listener().start());
  auto client = connect();
  const auto channel = awaitOpened(1);
  ASSERT_NE(channel, nullptr);
  for (int i = 1; i <= 33; ++i) ASSERT_TRUE(ControllerSocket::write(client.get(), std::to_string(i), 10));
  ASSERT_TRUE(awaitEnded(1)) << "the 33rd frame closes the channel";
  EXPECT_FALSE(channel->isConnected());

  std::vector<std::string> delivered;
  bool finished = false;
  consume(channel, delivered, finished);
  ASSERT_TRUE(testing::spinUntil([&] { return finished; }));
  ASSERT_EQ(delivered.size(), 32u);
  EXPECT_EQ(delivered.front(), "1");
  EXPECT_EQ(delivered.back(), "32");
}

TEST_F(LocalMCPChannelStream, DeliversFramesThatArriveWhileTheConsumerWaits) {
  ASSERT_TRUE(listener().start());
  auto client = connect();
  const auto channel = awaitOpened(1);
  ASSERT_NE(channel, nullptr);
  std::vector<std::string> delivered;
  bool finished = false;
  consume(channel, delivered, finished);
  ASSERT_TRUE(ControllerSocket::write(client.get(), "one", 10));
  ASSERT_TRUE(testing::spinUntil([&] { return delivered.size() == 1; }));
  ASSERT_TRUE(ControllerSocket::write(client.get(), "two", 10));
  client.reset();
  ASSERT_TRUE(testing::spinUntil([&] { return finished; }));
  EXPECT_EQ(delivered, (std::vector<std::string>{"one", "two"}));
}

TEST_F(LocalMCPListenerTest, RunsCloseCallbacksOnceInOrderAndAtOnceWhenAlreadyClosed) {
  ASSERT_TRUE(listener().start());
  auto client = connect();
  const auto channel = awaitOpened(1);
  ASSERT_NE(channel, nullptr);
  std::vector<int> ran;
  channel->whenClosed([&] { ran.push_back(1); });
  channel->whenClosed([&] { ran.push_back(2); });
  channel->close();
  channel->close();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  channel->whenClosed([&] { ran.push_back(3); });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(closedByPeer(client.get()));
}

TEST_F(LocalMCPListenerTest, CloseLeavesASocketFileAnotherListenerMade) {
  auto& older = listener();
  ASSERT_TRUE(older.start());
  ::unlink(endpoint_.c_str());
  auto& newer = listener();
  ASSERT_TRUE(newer.start());
  const auto inode = statOf(endpoint_).st_ino;
  older.close();
  older.close();
  EXPECT_EQ(statOf(endpoint_).st_ino, inode);
  auto client = connect();
  EXPECT_NE(awaitOpened(1), nullptr) << "the newer one still serves";
  newer.close();
  EXPECT_FALSE(fs::exists(endpoint_));
  EXPECT_TRUE(fs::is_directory(folder_)) << "the folder stays";
}

TEST_F(LocalMCPListenerTest, CloseWakesABlockedAcceptAndClosesEveryChannel) {
  auto& serving = listener();
  ASSERT_TRUE(serving.start());
  auto client = connect();
  const auto channel = awaitOpened(1);
  ASSERT_NE(channel, nullptr);
  auto closing = std::async(std::launch::async, [&] { serving.close(); });
  ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(channel->isConnected());
  EXPECT_TRUE(awaitEnded(1));
  EXPECT_FALSE(ControllerSocket::connect(endpoint_));
}

TEST_F(LocalMCPListenerTest, AnAcceptErrorEndsAcceptingUntilCloseAndStart) {
  // The sanitizers' own runtime needs descriptors (UndefinedBehaviorSanitizer
  // opens a pipe to check each new type it meets), so in a process that has
  // none left it reports faults that are not there.
  if (testing::kSanitized) GTEST_SKIP() << "needs every descriptor taken, which the sanitizers cannot run in";
  auto& serving = listener();
  platform::UniqueFd client = platform::localStreamSocket();

  // Every descriptor number but one taken: the listening socket gets that
  // one, and its first accept fails with EMFILE.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  int highest = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit lowered = previous;
  lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<platform::UniqueFd> fillers;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.emplace_back(fd);
  if (!fillers.empty()) fillers.pop_back();
  const auto started = serving.start();
  // Refused, or taken into the backlog and dropped with the listening
  // socket: either way the accept loop has ended once this is known.
  const int connected = platform::connectLocal(client.get(), *platform::localSocketAddress(endpoint_));
  const bool ended = connected == ECONNREFUSED || (connected == 0 && closedByPeer(client.get()));
  fillers.clear();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_TRUE(ended) << connected;
  EXPECT_FALSE(ControllerSocket::connect(endpoint_)) << "nobody accepts any more";
  EXPECT_EQ(checks_, 0);
  EXPECT_EQ(openedCount(), 0u);
  EXPECT_EQ(endedCount(), 0);

  serving.close();
  ASSERT_TRUE(serving.start());
  auto again = connect();
  EXPECT_NE(awaitOpened(1), nullptr);
}

}  // namespace
}  // namespace tw
