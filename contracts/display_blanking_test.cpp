#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "contracts/display_blanking_channel.hpp"
#include "contracts/display_blanking_ready.hpp"
#include "platform/runtime/processes/pipe.hpp"

namespace tw {
namespace {

using Table = DisplayBlankingLease::Table;

int bytesWaiting(int fd) {
  int n = 0;
  ::ioctl(fd, FIONREAD, &n);
  return n;
}

// A clock whose uptime jumps by a second at every reading.
class SecondPerReadingClock final : public platform::Clock {
 public:
  Nanoseconds wallNow() const override { return uptime(); }
  Nanoseconds uptime() const override { return std::chrono::seconds(++readings_); }
  Nanoseconds continuous() const override { return uptime(); }

 private:
  mutable std::atomic<int64_t> readings_{0};
};

DisplayBlankingLease sampleLease() {
  const Table original{{0.0f, 1.0f / 3.0f, 1.0f}, {0.0f, 0.1f, 0.999999f}, {0.0f, 0.5f, 1.0f}};
  return {7, "6A0F14D2-8C11-4E0B-9D35-1F2A3B4C5D6E", original, original.black()};
}

TEST(DisplayBlankingChannelTest, ReceiveRefusesLimitsThatAreNotAFinitePositiveNumber) {
  auto pipe = platform::makePipe().value();
  ASSERT_TRUE(DisplayBlankingChannel::send("x\n", pipe.write.get()));
  for (double limit : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    EXPECT_FALSE(DisplayBlankingChannel::receive(pipe.read.get(), limit)) << limit;
  }
  EXPECT_EQ(bytesWaiting(pipe.read.get()), 2) << "a refused receive read from the pipe";
  EXPECT_EQ(DisplayBlankingChannel::receive(pipe.read.get(), 1), "x\n");
}

TEST(DisplayBlankingChannelTest, ReceiveJoinsPiecesUpToTheLineFeed) {
  auto pipe = platform::makePipe().value();
  std::thread writer([&] {
    DisplayBlankingChannel::send("abc", pipe.write.get());
    // The second piece only once the reader has taken the first.
    for (int i = 0; i < 1'000'000 && bytesWaiting(pipe.read.get()) > 0; ++i) std::this_thread::yield();
    DisplayBlankingChannel::send("def\n", pipe.write.get());
  });
  EXPECT_EQ(DisplayBlankingChannel::receive(pipe.read.get(), 10), "abcdef\n");
  writer.join();
}

TEST(DisplayBlankingChannelTest, ReceiveGivesNothingWithoutALine) {
  {  // end of file before a line feed: at once, whatever the limit
    auto pipe = platform::makePipe().value();
    ASSERT_TRUE(DisplayBlankingChannel::send("abc", pipe.write.get()));
    pipe.write.reset();
    EXPECT_FALSE(DisplayBlankingChannel::receive(pipe.read.get(), 3600));
  }
  {  // 1 MiB without a line feed
    auto pipe = platform::makePipe().value();
    std::thread writer([&] {
      DisplayBlankingChannel::send(std::string(DisplayBlankingChannel::maximumBytes, 'x'), pipe.write.get());
    });
    EXPECT_FALSE(DisplayBlankingChannel::receive(pipe.read.get(), 3600));
    writer.join();
  }
  {  // the deadline passes while the peer is silent
    auto pipe = platform::makePipe().value();
    const SecondPerReadingClock clock;
    EXPECT_FALSE(DisplayBlankingChannel::receive(pipe.read.get(), 0.5, clock));
  }
}

TEST(DisplayBlankingChannelTest, SendTakesAtMostOneMebibyte) {
  auto pipe = platform::makePipe().value();
  EXPECT_FALSE(
      DisplayBlankingChannel::send(std::string(DisplayBlankingChannel::maximumBytes + 1, 'x'), pipe.write.get()));
  EXPECT_EQ(bytesWaiting(pipe.read.get()), 0);

  size_t drained = 0;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(pipe.read.get(), buffer, sizeof buffer)) > 0;) drained += static_cast<size_t>(n);
  });
  EXPECT_TRUE(DisplayBlankingChannel::send(std::string(DisplayBlankingChannel::maximumBytes, 'x'), pipe.write.get()));
  pipe.write.reset();
  reader.join();
  EXPECT_EQ(drained, DisplayBlankingChannel::maximumBytes);
}

TEST(DisplayBlankingChannelTest, SendToAClosedPipeIsFalseAndTheProcessLives) {
  auto pipe = platform::makePipe().value();
  pipe.read.reset();
  EXPECT_FALSE(DisplayBlankingChannel::send("{\"ok\":true}\n", pipe.write.get()));
  EXPECT_TRUE(DisplayBlankingChannel::send("", pipe.write.get()));
}

TEST(DisplayBlankingRecordsTest, ALeaseCrossesTheChannelUnchanged) {
  const DisplayBlankingReady ready{true, std::nullopt, std::vector{sampleLease()}};
  auto pipe = platform::makePipe().value();
  ASSERT_TRUE(DisplayBlankingChannel::send(json::encode(ready) + "\n", pipe.write.get()));
  const auto line = DisplayBlankingChannel::receive(pipe.read.get(), 1);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->find('\n'), line->size() - 1) << "not one line";
  EXPECT_EQ(json::decode<DisplayBlankingReady>(*line).value(), ready);
  EXPECT_EQ(line->rfind(R"({"ok":true,"leases":[{"id":7,"uuid":)", 0), 0u);
}

TEST(DisplayBlankingRecordsTest, ReadyLinesDecodeOnlyWithOk) {
  const auto failed = json::decode<DisplayBlankingReady>(R"({"ok":false,"error":"E"})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(*failed, (DisplayBlankingReady{false, "E", std::nullopt}));
  EXPECT_EQ(json::encode(*failed), R"({"ok":false,"error":"E"})");
  EXPECT_FALSE(json::decode<DisplayBlankingReady>(R"({"error":"E"})"));
  // A sample no 32-bit float can hold does not pass for one.
  EXPECT_FALSE(json::decode<Table>(R"({"red":[1e300],"green":[0],"blue":[0]})"));
}

TEST(DisplayBlankingRecordsTest, MayRestoreOnlyWhatBlankingLeftOnTheSameDisplay) {
  const DisplayBlankingLease lease = sampleLease();
  Table touched = lease.applied;
  touched.green[2] = 0.001f;
  EXPECT_TRUE(lease.mayRestore(lease.uuid, lease.applied));
  EXPECT_FALSE(lease.mayRestore(lease.uuid, touched));
  EXPECT_FALSE(lease.mayRestore("37D8832A-2D66-02CA-B9F7-8F30A301B230", lease.applied));
  EXPECT_FALSE(lease.mayRestore(std::nullopt, lease.applied));
  EXPECT_FALSE(lease.mayRestore(lease.uuid, std::nullopt));
}

TEST(DisplayBlankingRecordsTest, BlackKeepsTheLengthsAndUsableNeedsThreeEqualOnes) {
  const Table table{{0.5f, 1.0f}, {0.5f, 1.0f}, {0.5f, 1.0f}};
  EXPECT_EQ(table.black(), (Table{{0, 0}, {0, 0}, {0, 0}}));
  EXPECT_TRUE(table.usable());
  EXPECT_FALSE((Table{{1}, {1, 1}, {1}}).usable());
  EXPECT_FALSE(Table{}.usable());
}

}  // namespace
}  // namespace tw
