#include "remote/automation/remote_issuer_node_channel.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/automation/testing_remote_automation.hpp"

namespace tw::RemoteIssuerNodeChannel {
namespace {

using platform::UniqueFd;

using testing::socketPair;

std::string received(int fd) {
  std::string out;
  char buffer[8192];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

const Check kPass = [] { return Expected<void, RemoteError>(); };

TEST(RemoteIssuerNodeSocket, IsExclusiveOnlyForAnUnsharedConnectedStreamPairEnd) {
  auto pair = socketPair();
  const auto record = Channel::exclusiveSocket(pair.ours.get());
  ASSERT_TRUE(record) << record.error();
  EXPECT_NE(record->socket, 0u);
  EXPECT_NE(record->peerSocket, 0u);
  EXPECT_NE(record->socket, record->peerSocket);
  const auto other = Channel::exclusiveSocket(pair.theirs.get());
  ASSERT_TRUE(other);
  EXPECT_EQ(other->peerSocket, record->socket);

  auto datagrams = socketPair(SOCK_DGRAM);
  auto pipe = platform::makePipe().value();
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sa_family_t family = AF_UNIX;  // an address of the family alone: the kernel picks an abstract name
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&family), sizeof(family)), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  const UniqueFd duplicate(::fcntl(pair.theirs.get(), F_DUPFD_CLOEXEC, 0));
  const std::pair<const char*, int> refused[] = {
      {"a datagram pair", datagrams.ours.get()}, {"a pipe", pipe.write.get()},
      {"a listener", listener.get()},            {"a shared end", pair.theirs.get()},
  };
  for (const auto& [name, fd] : refused) {
    SCOPED_TRACE(name);
    const auto refusal = Channel::exclusiveSocket(fd);
    ASSERT_FALSE(refusal);
    EXPECT_EQ(testing::automationCode(refusal.error()), "forbidden");
  }
}

TEST(RemoteIssuerNodeSocket, WritesOnePacketInOneSendAndPutsTheBlockingStateBack) {
  for (const bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking);
    auto pair = socketPair();
    const int before = ::fcntl(pair.ours.get(), F_GETFL);
    ASSERT_EQ(::fcntl(pair.ours.get(), F_SETFL, nonBlocking ? before | O_NONBLOCK : before & ~O_NONBLOCK), 0);
    const int flags = ::fcntl(pair.ours.get(), F_GETFL);
    const std::string line(4'095, 'x');
    ASSERT_TRUE(Channel::writeSocketPacket(bytesOf(line + "\n"), pair.ours.get(), kPass));
    EXPECT_EQ(received(pair.theirs.get()), line + "\n");
    EXPECT_EQ(::fcntl(pair.ours.get(), F_GETFL), flags);

    const auto refused = Channel::writeSocketPacket(bytesOf("no\n"), pair.ours.get(), [] {
      return Expected<void, RemoteError>(Unexpected{RemoteError(RemoteFailure::busy)});
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RemoteFailure::busy);
    EXPECT_EQ(received(pair.theirs.get()), "");
    EXPECT_EQ(::fcntl(pair.ours.get(), F_GETFL), flags);
  }
}

TEST(RemoteIssuerNodeSocket, RefusesPacketsOutsideTheLimitsAndAPeerThatLeft) {
  auto pair = socketPair();
  const std::pair<size_t, const char*> sizes[] = {{0, "protocol"}, {4'097, "protocol"}};
  for (const auto& [size, code] : sizes) {
    SCOPED_TRACE(size);
    const auto written = Channel::writeSocketPacket(bytesOf(std::string(size, 'y')), pair.ours.get(), kPass);
    ASSERT_FALSE(written);
    EXPECT_EQ(testing::automationCode(written.error()), code);
  }
  EXPECT_EQ(received(pair.theirs.get()), "");
  pair.theirs.reset();
  const auto written = Channel::writeSocketPacket(bytesOf("late\n"), pair.ours.get(), kPass);
  ASSERT_FALSE(written) << "a peer that left";
  EXPECT_EQ(testing::automationCode(written.error()), "forbidden") << "a pair whose far end closed is not connected";
}

}  // namespace
}  // namespace tw::RemoteIssuerNodeChannel
