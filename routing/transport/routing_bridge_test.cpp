#include "routing/transport/routing_bridge.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "routing/transport/testing_routing_listener.hpp"
#include "routing/transport/testing_routing_wire.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Case = RoutingTransportError::Case;
using Ending = RoutingBridge::Ending;

std::string lineOf(const RoutingWireMessage& message) { return *RoutingWireFramer::encode(message); }

// The bytes waiting to be read on `fd`.
int unread(int fd) {
  int count = 0;
  ::ioctl(fd, FIONREAD, &count);
  return count;
}

// Everything `fd` holds now.
std::string drainOf(int fd) {
  std::string bytes;
  char buffer[65'536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0;) bytes.append(buffer, size_t(n));
  return bytes;
}

// A relay stepped by the test between two socket pairs (the SSH channel's
// input and output) and a routing socket whose server end the test holds.
class RoutingBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testing::shortTestFolder();
    const std::string path = (folder_ / "routing.sock").string();
    listener_ = testing::listenAt(path);
    ASSERT_TRUE(listener_);
    auto socket = RoutingSocket::open(path);
    ASSERT_TRUE(socket);
    bridgeSocket_ = socket->get();
    server_.reset(::accept(listener_.get(), nullptr, nullptr));
    ASSERT_TRUE(server_);
    int input[2], output[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, output), 0);
    feed_.reset(input[0]);
    input_.reset(input[1]);
    output_.reset(output[0]);
    sink_.reset(output[1]);
    for (const int fd : {feed_.get(), sink_.get(), server_.get()}) platform::setNonBlocking(fd);
    ASSERT_TRUE(RoutingSocket::configure(input_.get()));
    ASSERT_TRUE(RoutingSocket::configure(output_.get()));
    relay_.emplace(std::move(*socket), RoutingBridge::Ends{input_.get(), output_.get()}, clock_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // A fresh relay, for each case of a table.
  void renew() {
    TearDown();
    SetUp();
  }

  // Steps until the relay ends, at most `limit` slices.
  std::optional<Ending> run(int limit = 64) {
    for (int i = 0; i < limit; ++i) {
      if (auto ended = relay_->step(0)) return ended;
    }
    return std::nullopt;
  }

  // Steps until `fd` has `bytes` to read.
  std::string relayed(int fd, size_t bytes) {
    for (int i = 0; i < 64 && size_t(unread(fd)) < bytes; ++i) EXPECT_FALSE(relay_->step(0));
    return drainOf(fd);
  }

  fs::path folder_;
  platform::ManualClock clock_;
  platform::UniqueFd listener_;
  platform::UniqueFd server_;  // the routing server's end of the bridge's socket
  platform::UniqueFd feed_;    // what the SSH channel brings in
  platform::UniqueFd input_;
  platform::UniqueFd output_;
  platform::UniqueFd sink_;  // what goes out on the SSH channel
  int bridgeSocket_ = -1;
  std::optional<RoutingBridgeRelay> relay_;
};

TEST_F(RoutingBridgeTest, RelaysWholeMessagesEncodedAgainBothWays) {
  // Extra keys and white space do not travel: the message is written anew.
  const std::string hello = lineOf(testing::everyFieldMessage(RoutingWireKind::hello));
  const std::string loose = " {\"kind\":\"ping\",\"extra\":1,\"requestID\":\"A\"} \n";
  RoutingWireMessage ping{RoutingWireKind::ping};
  ping.requestID = "A";
  ASSERT_EQ(::write(feed_.get(), hello.data(), 10), 10);
  EXPECT_FALSE(relay_->step(0));
  EXPECT_EQ(unread(server_.get()), 0);
  ASSERT_EQ(::write(feed_.get(), hello.data() + 10, hello.size() - 10), ssize_t(hello.size() - 10));
  EXPECT_EQ(relayed(server_.get(), hello.size()), hello);

  ASSERT_EQ(::write(server_.get(), loose.data(), loose.size()), ssize_t(loose.size()));
  EXPECT_EQ(relayed(sink_.get(), lineOf(ping).size()), lineOf(ping));
}

TEST_F(RoutingBridgeTest, ACleanEndOfEitherSideEndsWithoutError) {
  for (const bool channel : {true, false}) {
    renew();
    const std::string move = lineOf(testing::routedPointerMove(1));
    platform::UniqueFd& far = channel ? feed_ : server_;
    ASSERT_EQ(::write(far.get(), move.data(), move.size()), ssize_t(move.size()));
    far.reset();
    const auto ended = run();
    ASSERT_TRUE(ended) << channel;
    EXPECT_TRUE(*ended) << channel << " " << ended->error().errorDescription();
  }
}

TEST_F(RoutingBridgeTest, BytesThatAreNoValidLineEndItWithTheFramersError) {
  struct Broken {
    bool channel;
    std::string bytes;
    bool thenEnd;
    Case reason;
  };
  const std::string move = lineOf(testing::routedPointerMove(1));
  const std::vector<Broken> cases = {
      {true, "not json\n", false, Case::invalidMessage},
      {false, "\n", false, Case::invalidMessage},
      {false, "{\"kind\":\"begin\"}\n", false, Case::invalidMessage},
      {true, move.substr(0, 20), true, Case::invalidMessage},
      {false, std::string(RoutingWireFramer::maximumLineBytes + 1, ' '), false, Case::frameTooLarge},
  };
  for (const Broken& broken : cases) {
    renew();
    platform::UniqueFd& far = broken.channel ? feed_ : server_;
    ASSERT_EQ(::write(far.get(), broken.bytes.data(), broken.bytes.size()), ssize_t(broken.bytes.size()));
    if (broken.thenEnd) far.reset();
    const auto ended = run();
    ASSERT_TRUE(ended && !*ended) << broken.bytes.substr(0, 40);
    EXPECT_EQ(ended->error(), RoutingTransportError(broken.reason)) << broken.bytes.substr(0, 40);
  }
}

TEST_F(RoutingBridgeTest, TenSecondsWithoutDataIsATimeout) {
  clock_.advance(9s);
  const std::string move = lineOf(testing::routedPointerMove(1));
  ASSERT_EQ(::write(feed_.get(), move.data(), move.size()), ssize_t(move.size()));
  EXPECT_EQ(relayed(server_.get(), move.size()), move);
  clock_.advance(9'999ms);
  EXPECT_FALSE(relay_->step(0));
  clock_.advance(1ms);
  const auto ended = relay_->step(0);
  ASSERT_TRUE(ended && !*ended);
  EXPECT_EQ(ended->error(), RoutingTransportError(Case::timeout));
}

TEST_F(RoutingBridgeTest, ASideIsNotReadWhileTheOppositeQueueIsFullAndIsAgainOnceItDrains) {
  EXPECT_EQ(RoutingBridge::readingLimit, 196'607u);
  RoutingWireMessage report{RoutingWireKind::status};
  report.status = std::string(32'000, 's');
  const std::string line = lineOf(report);
  for (const bool channel : {true, false}) {
    renew();
    // The test writes into `from` and does not read `to` until the queue fills.
    const int from = channel ? feed_.get() : server_.get();
    const int to = channel ? server_.get() : sink_.get();
    const int read = channel ? input_.get() : bridgeSocket_;
    const auto queued = [&] { return channel ? relay_->queuedTowardSocket() : relay_->queuedTowardOutput(); };
    std::string pending;
    for (int i = 0; i < 10'000 && queued() < RoutingBridge::readingLimit; ++i) {
      if (pending.empty()) pending = line;
      const ssize_t n = ::write(from, pending.data(), pending.size());
      if (n > 0) pending.erase(0, size_t(n));
      ASSERT_FALSE(relay_->step(0));
    }
    ASSERT_GE(queued(), RoutingBridge::readingLimit);
    for (int i = 0; i < 8; ++i) (void)::write(from, line.data(), line.size());
    const int waiting = unread(read);
    ASSERT_GT(waiting, 0);
    for (int i = 0; i < 8; ++i) ASSERT_FALSE(relay_->step(0));
    EXPECT_EQ(unread(read), waiting) << channel;

    // Once the far side takes what it was sent, the queue drains below the
    // limit and reading resumes.
    for (int i = 0; i < 64 && unread(read) == waiting; ++i) {
      drainOf(to);
      ASSERT_FALSE(relay_->step(0));
    }
    EXPECT_LT(unread(read), waiting) << channel;
  }
}

}  // namespace
}  // namespace tw
