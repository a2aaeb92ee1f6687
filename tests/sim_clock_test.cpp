#include "platform/sim/state/sim_clock.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <QTemporaryDir>

#include "base/json_coding.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/state/transaction.hpp"
#include "tests/sim_process.hpp"

namespace tw::platform::sim {
namespace {

constexpr int64_t kHour = 3'600'000'000'000;

int64_t realNow(clockid_t id) {
  struct timespec ts {};
  ::clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void advance(const SimHome& home, int64_t ns, ClockStep which) {
  auto transaction = Transaction::begin(home);
  ASSERT_TRUE(transaction) << transaction.error();
  ASSERT_TRUE(advanceClock(*transaction, std::chrono::nanoseconds(ns), which));
  ASSERT_TRUE(transaction->commit());
}

class SimClockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initMac(home_, {})); }
  QTemporaryDir dir_;
  SimHome home_{dir_.path().toStdString()};
};

TEST_F(SimClockTest, AChildProcessSeesTheOffsetItsParentWrote) {
  advance(home_, kHour, ClockStep::all);
  const int64_t wallBefore = realNow(CLOCK_REALTIME);
  const int64_t uptimeBefore = realNow(CLOCK_MONOTONIC);

  const auto run = testing::runBuilt("tarnwick-sim", {"clock", "show"}, home_.home());
  ASSERT_EQ(run.exit, 0) << run.err;
  const auto shown = json::parse(run.out).value();

  EXPECT_GE(shown["uptimeNs"].get<int64_t>(), uptimeBefore + kHour);
  EXPECT_LT(shown["uptimeNs"].get<int64_t>(), realNow(CLOCK_MONOTONIC) + kHour);
  EXPECT_GE(shown["wallNs"].get<int64_t>(), wallBefore + kHour);
  EXPECT_EQ(shown["uptimeOffsetNs"].get<int64_t>(), kHour);
}

TEST_F(SimClockTest, ALiveClockSeesEachAdvanceAndUptimeNeverGoesBack) {
  const SimClock clock(home_);
  const auto first = clock.uptime();
  advance(home_, kHour, ClockStep::all);
  const auto second = clock.uptime();
  EXPECT_GE((second - first).count(), kHour);

  // Changing the date moves wall time only; the monotonic clocks stay.
  const ClockOffsets before = clock.offsets();
  advance(home_, 2 * kHour, ClockStep::wallOnly);
  EXPECT_EQ(clock.offsets().wallNs, before.wallNs + 2 * kHour);
  EXPECT_EQ(clock.offsets().uptimeNs, before.uptimeNs);

  advance(home_, kHour, ClockStep::uptimeOnly);
  EXPECT_EQ(clock.offsets().wallNs, before.wallNs + 2 * kHour);
  EXPECT_EQ(clock.offsets().uptimeNs, before.uptimeNs + kHour);
  EXPECT_EQ(clock.offsets().continuousNs, before.continuousNs + kHour);

  auto transaction = Transaction::begin(home_);
  ASSERT_TRUE(transaction);
  EXPECT_FALSE(advanceClock(*transaction, std::chrono::nanoseconds(-1), ClockStep::all));
}

}  // namespace
}  // namespace tw::platform::sim
