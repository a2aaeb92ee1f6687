#include "links/controller_socket_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "links/controller_socket.hpp"
#include "links/testing_controller_socket.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


// True once `condition` holds, checked every few milliseconds for at most
// `limit`: for state that announces no change of its own.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(testing::realTimeLimit(5'000))) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A server on an endpoint of this test's own: the body "hold" is answered
// only once the test releases it, any other body is echoed.
class ControllerSocketServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tw-controller-server-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ + "/TarnwickController";
    endpoint_ = folder_ + "/controller.sock";
  }
  void TearDown() override {
    releaseAll();
    for (auto& server : servers_) EXPECT_TRUE(eventually([&] { return server->pendingCount() == 0; }));
    servers_.clear();
    if (!root_.empty()) fs::remove_all(root_);
  }

  ControllerSocketServer& server(std::function<bool(int)> authenticate = [](int) { return true; }) {
    auto handler = [this](std::string_view body) -> Expected<std::string, QuorvaneError> {
      handled_++;
      if (body != "hold") return "echo:" + std::string(body);
      std::unique_lock lock(mutex_);
      held_++;
      changed_.notify_all();
      changed_.wait(lock, [&] { return releases_ > 0 || releasedAll_; });
      if (!releasedAll_) releases_--;
      held_--;
      return std::string("released");
    };
    servers_.push_back(std::make_unique<ControllerSocketServer>(endpoint_, std::move(authenticate), handler));
    return *servers_.back();
  }

  std::future<Expected<std::string, ControllerSocketError>> send(std::string body, double timeout = 10) {
    return std::async(std::launch::async, [this, body, timeout] {
      return ControllerSocket::request(body, endpoint_, [](int) { return true; }, timeout);
    });
  }

  void waitUntilHeld(int count) {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::milliseconds(testing::realTimeLimit(10'000)),
                                  [&] { return held_ == count; }))
        << held_ << " held";
  }
  void releaseOne() {
    const std::lock_guard guard(mutex_);
    releases_++;
    changed_.notify_all();
  }
  void releaseAll() {
    const std::lock_guard guard(mutex_);
    releasedAll_ = true;
    changed_.notify_all();
  }

  mode_t modeOf(const std::string& path) const {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  std::string root_;
  std::string endpoint_;
  std::string folder_;
  std::vector<std::unique_ptr<ControllerSocketServer>> servers_;
  std::atomic<int> handled_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  int releases_ = 0;
  bool releasedAll_ = false;
};

TEST_F(ControllerSocketServerTest, ServesOneRequestAndLeavesAnOwnerOnlyEndpoint) {
  ASSERT_TRUE(server().start());
  EXPECT_EQ(testing::controllerErrorOf(send("ping").get()), "(success: echo:ping)");
  EXPECT_EQ(modeOf(folder_), 0700u);
  EXPECT_EQ(modeOf(endpoint_), 0600u);
}

TEST_F(ControllerSocketServerTest, RefusesToStartOnAnEndpointItCannotTrust) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* message;
  } cases[] = {
      {"a folder open to others", [&] { fs::create_directory(folder_); ::chmod(folder_.c_str(), 0755); },
       "백그라운드 연결 폴더를 확인하지 못했습니다."},
      {"a regular file at the socket path",
       [&] { ::mkdir(folder_.c_str(), 0700); std::ofstream(endpoint_) << "x"; },
       "백그라운드 연결 경로를 확인하지 못했습니다."},
      {"a symbolic link at the socket path",
       [&] { ::mkdir(folder_.c_str(), 0700); fs::create_symlink("/tmp", endpoint_); },
       "백그라운드 연결 경로를 확인하지 못했습니다."},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder_);
    c.prepare();
    ControllerSocketServer refused(endpoint_, [](int) { return true; }, [](std::string_view) { return std::string(); });
    const auto started = refused.start();
    ASSERT_FALSE(started) << c.what;
    EXPECT_EQ(started.error().message, c.message) << c.what;
  }
}

TEST_F(ControllerSocketServerTest, SecondServerFindsTheFirstRunningAndLeavesItServing) {
  ASSERT_TRUE(server().start());
  const auto second = server().start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "백그라운드 연결이 이미 실행 중입니다.");
  EXPECT_EQ(testing::controllerErrorOf(send("still").get()), "(success: echo:still)");
}

TEST_F(ControllerSocketServerTest, ReplacesTheSocketFileOfAControllerThatIsGone) {
  // A controller that died leaves its socket file behind, with nobody
  // listening on it.
  ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
  platform::UniqueFd stale = platform::localStreamSocket();
  const auto address = ControllerSocket::address(endpoint_);
  ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length), 0);
  stale.reset();
  ASSERT_TRUE(fs::is_socket(endpoint_));
  ASSERT_TRUE(server().start());
  EXPECT_EQ(testing::controllerErrorOf(send("fresh").get()), "(success: echo:fresh)");
}

TEST_F(ControllerSocketServerTest, AdmitsSixteenClientsAtOnceAndClosesTheRest) {
  auto& listening = server();
  ASSERT_TRUE(listening.start());
  std::vector<std::future<Expected<std::string, ControllerSocketError>>> held;
  for (int i = 0; i < 16; ++i) held.push_back(send("hold"));
  waitUntilHeld(16);
  EXPECT_EQ(listening.pendingCount(), 16u);

  EXPECT_EQ(testing::controllerErrorOf(send("hold").get()), testing::kControllerConnectionClosed);

  releaseOne();
  ASSERT_TRUE(eventually([&] { return listening.pendingCount() == 15; }));
  EXPECT_EQ(testing::controllerErrorOf(send("next").get()), "(success: echo:next)");
  releaseAll();
  for (auto& client : held) EXPECT_EQ(testing::controllerErrorOf(client.get()), "(success: released)");
}

TEST_F(ControllerSocketServerTest, WhilePausedClosesNewClientsAndCountsOnlyEarlierOnes) {
  auto& listening = server();
  ASSERT_TRUE(listening.start());
  auto earlier = send("hold");
  waitUntilHeld(1);
  listening.setAccepting(false);
  EXPECT_EQ(testing::controllerErrorOf(send("later").get()), testing::kControllerConnectionClosed);
  EXPECT_EQ(listening.pendingCount(), 1u);
  listening.setAccepting(true);
  EXPECT_EQ(testing::controllerErrorOf(send("resumed").get()), "(success: echo:resumed)");
  releaseAll();
  EXPECT_EQ(testing::controllerErrorOf(earlier.get()), "(success: released)");
}

TEST_F(ControllerSocketServerTest, ClosesASilentClientAfterTwoSeconds) {
  ASSERT_TRUE(server().start());
  auto connection = ControllerSocket::connect(endpoint_);
  ASSERT_TRUE(connection);
  const auto started = std::chrono::steady_clock::now();
  const auto reply = ControllerSocket::read(connection->get(), 10);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(testing::controllerErrorOf(reply), testing::kControllerConnectionClosed);
  EXPECT_GE(elapsed, 1500ms);
  EXPECT_LT(elapsed, std::chrono::milliseconds(testing::realTimeLimit(5'000)));
}

TEST_F(ControllerSocketServerTest, ClosesAClientThatFailsTheCheckWithoutServingIt) {
  ASSERT_TRUE(server([](int) { return false; }).start());
  EXPECT_EQ(testing::controllerErrorOf(send("refused").get()), testing::kControllerConnectionClosed);
  EXPECT_EQ(handled_, 0);
}

TEST_F(ControllerSocketServerTest, CloseStopsListeningAndRemovesOnlyItsOwnSocketFile) {
  auto& first = server();
  ASSERT_TRUE(first.start());
  first.close();
  EXPECT_FALSE(fs::exists(folder_)) << "the socket file and the empty folder are removed";
  EXPECT_EQ(testing::controllerErrorOf(send("gone").get()), "백그라운드 제어기에 연결하지 못했습니다.");
  // Closing wakes the accept loop blocked in accept, so the server ends.
  auto ended = std::async(std::launch::async, [&] { servers_.clear(); });
  ASSERT_EQ(ended.wait_for(std::chrono::milliseconds(testing::realTimeLimit(5'000))), std::future_status::ready);

  // A newer controller's socket file (another inode) is left alone.
  auto& older = server();
  ASSERT_TRUE(older.start());
  ::unlink(endpoint_.c_str());
  auto& newer = server();
  ASSERT_TRUE(newer.start());
  older.close();
  EXPECT_EQ(testing::controllerErrorOf(send("newer").get()), "(success: echo:newer)");
}

}  // namespace
}  // namespace tw
