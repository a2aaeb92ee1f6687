#include "links/controller_socket.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "links/testing_controller_socket.hpp"
#include "platform/runtime/files/controller_folder.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

constexpr char kSizeRefused[] = "백그라운드 응답 크기가 올바르지 않습니다.";

// Two connected ends of a local stream, both non-blocking as the socket
// functions expect.
struct StreamPair {
  platform::UniqueFd near;
  platform::UniqueFd far;

  StreamPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    near.reset(fds[0]);
    far.reset(fds[1]);
    platform::setNonBlocking(fds[0]);
    platform::setNonBlocking(fds[1]);
  }

  void sendRaw(std::string_view bytes) const {
    ASSERT_EQ(::send(far.get(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  // The bytes waiting on the near end.
  size_t pending() const {
    char buffer[64];
    const ssize_t n = ::recv(near.get(), buffer, sizeof(buffer), MSG_PEEK);
    return n > 0 ? size_t(n) : 0;
  }
};

std::string lengthBytes(uint32_t length) {
  return {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
}

TEST(ControllerSocketEndpoint, IsTheControllerSocketOfTheRootIdentifiersFolder) {
  for (const char* rootID : {"a", "com.vesk.Quorvane"}) {
    EXPECT_EQ(ControllerSocket::endpoint(rootID), platform::controllerFolder(rootID) + "/controller.sock");
  }
}

TEST(ControllerSocketEndpoint, KeepsPathsToOneHundredAndFourBytesWithTheZeroByte) {
  const std::string fits = "/" + std::string(102, 'p');
  EXPECT_TRUE(ControllerSocket::address(fits));
  const auto tooLong = ControllerSocket::address(fits + "p");
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().message, "백그라운드 연결 경로가 너무 깁니다.");
}

TEST(ControllerSocketFrames, CarryTheLargestBodyWhole) {
  StreamPair pair;
  std::string body(ControllerSocket::maximumBytes, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char(i * 7);
  std::thread writer([&] { EXPECT_TRUE(ControllerSocket::write(pair.far.get(), body, 10)); });
  const auto received = ControllerSocket::read(pair.near.get(), 10);
  writer.join();
  ASSERT_TRUE(received) << testing::controllerErrorOf(received);
  EXPECT_TRUE(*received == body);
}

TEST(ControllerSocketFrames, RefusesToSendEmptyOrOversizedBodiesBeforeSendingAnything) {
  StreamPair pair;
  for (const size_t size : {size_t(0), ControllerSocket::maximumBytes + 1}) {
    const auto sent = ControllerSocket::write(pair.far.get(), std::string(size, 'x'), 1);
    ASSERT_FALSE(sent) << size;
    EXPECT_EQ(sent.error().message, "백그라운드 요청 크기가 올바르지 않습니다.");
    EXPECT_EQ(pair.pending(), 0u) << size;
  }
}

TEST(ControllerSocketFrames, RefusesReceivedLengthsOutsideOneToTheMaximum) {
  {
    StreamPair pair;
    pair.sendRaw(lengthBytes(0));
    EXPECT_EQ(testing::controllerErrorOf(ControllerSocket::read(pair.near.get(), 1)), kSizeRefused);
  }
  {
    // Refused from the length alone: the body that follows stays unread.
    StreamPair pair;
    pair.sendRaw(lengthBytes(ControllerSocket::maximumBytes + 1) + "body");
    EXPECT_EQ(testing::controllerErrorOf(ControllerSocket::read(pair.near.get(), 1)), kSizeRefused);
    EXPECT_EQ(pair.pending(), 4u);
  }
  {
    StreamPair pair;
    pair.sendRaw(lengthBytes(3) + "abc");
    EXPECT_EQ(testing::controllerErrorOf(ControllerSocket::read(pair.near.get(), 1, 2)), kSizeRefused);
  }
}

TEST(ControllerSocketFrames, OneDeadlineCoversTheLengthAndTheBody) {
  // A peer that keeps trickling one byte at a time would outlast a deadline
  // that started again for the body.
  StreamPair pair;
  pair.sendRaw(lengthBytes(100));
  std::atomic<bool> stop = false;
  std::thread trickle([&] {
    for (int i = 0; i < 30 && !stop; ++i) {
      std::this_thread::sleep_for(100ms);
      (void)::send(pair.far.get(), "x", 1, MSG_NOSIGNAL);
    }
  });
  const auto started = std::chrono::steady_clock::now();
  const auto received = ControllerSocket::read(pair.near.get(), 1);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  stop = true;
  trickle.join();
  EXPECT_EQ(testing::controllerErrorOf(received), "백그라운드 응답 시간이 초과되었습니다.");
  EXPECT_GE(elapsed, 900ms);
  EXPECT_LT(elapsed, std::chrono::milliseconds(testing::realTimeLimit(2'500)));
}

TEST(ControllerSocketFrames, PeerClosingMidBodyIsADroppedConnection) {
  StreamPair pair;
  pair.sendRaw(lengthBytes(10) + "abc");
  pair.far.reset();
  EXPECT_EQ(testing::controllerErrorOf(ControllerSocket::read(pair.near.get(), 5)), testing::kControllerConnectionClosed);
}

class ControllerSocketRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tw-socket-request-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    endpoint_ = folder_ + "/controller.sock";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  platform::UniqueFd listen() const {
    platform::UniqueFd listener = platform::localStreamSocket();
    const auto address = ControllerSocket::address(endpoint_);
    EXPECT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address->storage), address->length), 0);
    EXPECT_EQ(::listen(listener.get(), 1), 0);
    return listener;
  }

  std::string folder_;
  std::string endpoint_;
};

TEST_F(ControllerSocketRequest, FailsToConnectWhenNobodyListens) {
  const auto accept = [](int) { return true; };
  EXPECT_EQ(testing::controllerErrorOf(ControllerSocket::request("x", endpoint_, accept)), "백그라운드 제어기에 연결하지 못했습니다.");
  // A socket file whose server has gone.
  listen();
  EXPECT_EQ(testing::controllerErrorOf(ControllerSocket::request("x", endpoint_, accept)), "백그라운드 제어기에 연결하지 못했습니다.");
}

TEST_F(ControllerSocketRequest, WritesNothingToAPeerThatFailsTheCheck) {
  const auto listener = listen();
  const auto refused = ControllerSocket::request("secret", endpoint_, [](int) { return false; });
  EXPECT_EQ(testing::controllerErrorOf(refused), "백그라운드 앱의 서명을 확인하지 못했습니다.");
  const platform::UniqueFd connection(platform::acceptLocal(listener.get()));
  char byte = 0;
  EXPECT_EQ(::recv(connection.get(), &byte, 1, 0), 0) << "the connection is closed with nothing written";
}

}  // namespace
}  // namespace tw
