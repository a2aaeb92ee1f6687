#include "platform/mac/services/distributed_center.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw::platform {
namespace {

using testing::spinUntil;

class DistributedCenterTest : public ::testing::Test {
 protected:
  std::string bus() const { return dir_.path().toStdString() + "/bus"; }
  QStringList sockets() const { return QDir(dir_.path() + "/bus").entryList(QDir::System | QDir::NoDotAndDotDot); }

  // Sends raw bytes straight to a socket of the bus.
  void sendRaw(const QString& socketName, const std::string& bytes) const {
    const UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = bus() + "/" + socketName.toStdString();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::sendto(fd.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address),
              static_cast<ssize_t>(bytes.size()));
  }

  testing::TestApplication app_;
  QTemporaryDir dir_;
  ManualClock clock_{std::chrono::milliseconds(1'700'000'000'250)};
};

TEST_F(DistributedCenterTest, PostReachesEveryObserverOfTheNameIncludingThePoster) {
  DistributedCenter poster(bus(), clock_);
  DistributedCenter other(bus(), clock_);
  std::vector<DistributedNotification> atPoster;
  std::vector<DistributedNotification> atOther;
  int unrelated = 0;
  ASSERT_TRUE(poster.observe("com.example.ping", [&](const auto& n) { atPoster.push_back(n); }));
  ASSERT_TRUE(other.observe("com.example.ping", [&](const auto& n) { atOther.push_back(n); }));
  ASSERT_TRUE(other.observe("com.example.other", [&](const auto&) { ++unrelated; }));
  EXPECT_EQ(sockets().size(), 2);

  ASSERT_TRUE(poster.post("com.example.ping", "TOKEN", {{"requestedAt", 12.5}, {"flight", true}}));
  ASSERT_TRUE(poster.post("com.example.ping"));
  ASSERT_TRUE(spinUntil([&] { return atPoster.size() == 2 && atOther.size() == 2; }));

  for (const auto* received : {&atPoster, &atOther}) {
    const DistributedNotification& first = received->front();
    EXPECT_EQ(first.name, "com.example.ping");
    EXPECT_EQ(first.object, "TOKEN");
    EXPECT_EQ(first.userInfo, (json::Json{{"requestedAt", 12.5}, {"flight", true}}));
    EXPECT_NEAR(first.postedAt, 1'700'000'000.25, 1e-6);
    EXPECT_EQ(received->back().object, std::nullopt);  // in order per sender
    EXPECT_TRUE(received->back().userInfo.empty());
  }
  EXPECT_EQ(unrelated, 0);
}

TEST_F(DistributedCenterTest, MalformedDatagramsAreDroppedAndLeftoverSocketsCleared) {
  DistributedCenter center(bus(), clock_);
  std::vector<DistributedNotification> received;
  ASSERT_TRUE(center.observe("n", [&](const auto& n) { received.push_back(n); }));
  const QString own = sockets().front();

  // A socket whose process has gone is removed by the next post.
  {
    const UniqueFd gone(::socket(AF_UNIX, SOCK_DGRAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = bus() + "/s-1-gone.sock";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(gone.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  for (const char* bytes : {"not json", R"(["n"])", R"({"kind":"darwin","name":"n","postedAt":1})",
                            R"({"kind":"distributed","name":"n","object":7,"postedAt":1})",
                            R"({"kind":"distributed","name":"n","userInfo":[],"postedAt":1})",
                            R"({"kind":"distributed","name":"n"})"}) {
    sendRaw(own, bytes);
  }
  ASSERT_TRUE(center.post("n", "last"));
  ASSERT_TRUE(spinUntil([&] { return !received.empty(); }));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].object, "last");
  EXPECT_EQ(sockets(), QStringList{own});

  EXPECT_FALSE(center.post("n", std::nullopt, {{"x", std::numeric_limits<double>::quiet_NaN()}}));
  EXPECT_FALSE(center.post("n", std::nullopt, {{"big", std::string(DistributedCenter::maximumDatagram, 'x')}}));
}

TEST_F(DistributedCenterTest, ObserverSocketGoesWithTheCenter) {
  {
    DistributedCenter center(bus(), clock_);
    ASSERT_TRUE(center.observe("n", [](const auto&) {}));
    EXPECT_EQ(sockets().size(), 1);
  }
  EXPECT_TRUE(sockets().isEmpty());
}

}  // namespace
}  // namespace tw::platform
