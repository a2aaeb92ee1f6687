#include "platform/mac/services/darwin_notify.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/processes/unique_fd.hpp"

namespace tw::platform {
namespace {

// Every post waiting on a registration's descriptor, as the tokens they carry.
std::vector<int32_t> pendingPosts(int fd) {
  std::vector<int32_t> tokens;
  for (;;) {
    char bytes[8];
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0) return tokens;
    EXPECT_EQ(n, 4);
    uint32_t token = 0;
    std::memcpy(&token, bytes, 4);
    tokens.push_back(static_cast<int32_t>(ntohl(token)));
  }
}

class DarwinNotifyTest : public ::testing::Test {
 protected:
  std::string bus() const { return dir_.path().toStdString() + "/bus"; }
  QStringList sockets() const { return QDir(dir_.path() + "/bus").entryList(QDir::System | QDir::NoDotAndDotDot); }

  QTemporaryDir dir_;
};

TEST_F(DarwinNotifyTest, EachPostReachesEveryRegistrationOfItsNameOnce) {
  DarwinNotify first(bus());
  DarwinNotify second(bus());
  const auto a1 = first.registerFileDescriptor("com.example.drain");
  const auto a2 = second.registerFileDescriptor("com.example.drain");
  const auto b = first.registerFileDescriptor("com.example.other");
  ASSERT_TRUE(a1 && a2 && b);
  // One process, one name: the second registration cannot reuse the first's token.
  EXPECT_NE(a1->token, a2->token);

  EXPECT_EQ(first.post("com.example.drain"), DarwinNotify::ok);
  EXPECT_EQ(second.post("com.example.drain"), DarwinNotify::ok);

  EXPECT_EQ(pendingPosts(a1->fileDescriptor), (std::vector<int32_t>{a1->token, a1->token}));
  EXPECT_EQ(pendingPosts(a2->fileDescriptor), (std::vector<int32_t>{a2->token, a2->token}));
  EXPECT_TRUE(pendingPosts(b->fileDescriptor).empty());
}

TEST_F(DarwinNotifyTest, CancelledAndEndedRegistrationsLeaveTheBus) {
  DarwinNotify notify(bus());
  EXPECT_EQ(notify.post("com.example.drain"), DarwinNotify::ok);  // no bus yet: nobody to tell
  const auto kept = notify.registerFileDescriptor("com.example.drain");
  const auto cancelled = notify.registerFileDescriptor("com.example.drain");
  ASSERT_TRUE(kept && cancelled);
  EXPECT_EQ(notify.cancel(cancelled->token), DarwinNotify::ok);
  EXPECT_EQ(notify.cancel(cancelled->token), DarwinNotify::invalidToken);

  // A registration whose process ended without cancelling.
  char staleName[64];
  std::snprintf(staleName, sizeof staleName, "d-%016" PRIX64 "-7-999999.sock", fnv1a64("com.example.drain"));
  {
    const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = bus() + "/" + staleName;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(sockets().contains(staleName));
  ASSERT_EQ(sockets().size(), 2);  // the kept registration and the stale one

  EXPECT_EQ(notify.post("com.example.drain"), DarwinNotify::ok);
  EXPECT_EQ(pendingPosts(kept->fileDescriptor), std::vector<int32_t>{kept->token});
  EXPECT_FALSE(sockets().contains(staleName));
  EXPECT_EQ(sockets().size(), 1);
}

TEST_F(DarwinNotifyTest, RefusesAnEmptyNameAndABusOpenToOthers) {
  DarwinNotify notify(bus());
  EXPECT_EQ(notify.post(""), DarwinNotify::invalidName);
  EXPECT_FALSE(notify.registerFileDescriptor(""));
  ASSERT_TRUE(notify.registerFileDescriptor("com.example.drain"));
  ASSERT_EQ(::chmod(bus().c_str(), 0755), 0);
  EXPECT_EQ(notify.post("com.example.drain"), DarwinNotify::failed);
  const auto refused = notify.registerFileDescriptor("com.example.drain");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), DarwinNotify::failed);
}

}  // namespace
}  // namespace tw::platform
