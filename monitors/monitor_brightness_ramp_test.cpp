#include "monitors/monitor_brightness_ramp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tw {
namespace {

// A fake clock whose pause moves time by exactly what is asked, recording
// every pause and every value sent with its time.
struct FakeRamp {
  double time = 0;
  std::vector<double> pauses;
  std::vector<std::pair<double, uint16_t>> sent;
  std::function<bool()> interrupted = [] { return false; };
  std::function<Expected<void, MonitorError>(uint16_t)> failure;

  Expected<MonitorBrightnessRamp::Result, MonitorError> attempt(double from, double to, uint16_t maximum = 100,
                                                                std::optional<double> startedAt = std::nullopt) {
    return MonitorBrightnessRamp::run(
        from, to, maximum, startedAt, [this] { return time; },
        [this](double seconds) {
          pauses.push_back(seconds);
          time += seconds;
        },
        [this] { return interrupted(); },
        [this](uint16_t raw) -> Expected<void, MonitorError> {
          if (failure) {
            if (auto failed = failure(raw); !failed) return failed;
          }
          sent.emplace_back(time, raw);
          return {};
        });
  }
  MonitorBrightnessRamp::Result run(double from, double to, uint16_t maximum = 100,
                                    std::optional<double> startedAt = std::nullopt) {
    auto result = attempt(from, to, maximum, startedAt);
    EXPECT_TRUE(result);
    return result ? *result : MonitorBrightnessRamp::Result{};
  }
  std::vector<uint16_t> values() const {
    std::vector<uint16_t> raws;
    for (const auto& [at, raw] : sent) raws.push_back(raw);
    return raws;
  }
  // The slot (in sixths of the ramp) in which each value was sent.
  std::vector<double> slots() const {
    std::vector<double> at;
    for (const auto& [when, raw] : sent) at.push_back(std::round(when / MonitorBrightnessRamp::duration * 6 * 1e6) / 1e6);
    return at;
  }
};

TEST(MonitorBrightnessRampTest, ProgressFollowsTheEasingCurve) {
  const double half = MonitorBrightnessRamp::progress(0.5);
  EXPECT_LT(half, 0.5);
  EXPECT_GT(half, 0.5 - 0.0000001);
  EXPECT_EQ(MonitorBrightnessRamp::progress(-1), 0);
  EXPECT_EQ(MonitorBrightnessRamp::progress(2), 1);
  EXPECT_EQ(MonitorBrightnessRamp::progress(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(MonitorBrightnessRampTest, SendsEachChangingValueInItsSlot) {
  using Values = std::vector<uint16_t>;
  using Slots = std::vector<double>;
  const struct {
    const char* what;
    double from, to;
    Values values;
    Slots slots;
  } cases[] = {
      {"up", 0, 1, {6, 23, 50, 77, 94, 100}, {1, 2, 3, 4, 5, 6}},
      {"down", 1, 0, {94, 77, 50, 23, 6, 0}, {1, 2, 3, 4, 5, 6}},
      {"no change", 0.5, 0.5, {50}, {0}},
      {"one step", 0.50, 0.51, {51}, {4}},
      {"two steps", 0.50, 0.52, {51, 52}, {3, 4}},
  };
  for (const auto& c : cases) {
    FakeRamp ramp;
    const auto result = ramp.run(c.from, c.to);
    EXPECT_EQ(ramp.values(), c.values) << c.what;
    EXPECT_EQ(ramp.slots(), c.slots) << c.what;
    EXPECT_EQ(result, (MonitorBrightnessRamp::Result{c.values.back() / 100.0, 0, false, int(c.values.size())}))
        << c.what;
    for (double pause : ramp.pauses) EXPECT_LE(pause, MonitorBrightnessRamp::maximumPause) << c.what;
  }
}

TEST(MonitorBrightnessRampTest, ALateRampJumpsToTheStepThatIsDue) {
  FakeRamp late;
  late.time = 10.3;
  EXPECT_EQ(late.run(0, 1, 100, 10.0), (MonitorBrightnessRamp::Result{1, 0, false, 1}));
  EXPECT_EQ(late.values(), (std::vector<uint16_t>{100}));
  EXPECT_TRUE(late.pauses.empty());

  // A step 0.00009 s away is sent at once; 0.00011 s away is waited for.
  const double slot = MonitorBrightnessRamp::duration / 6;
  FakeRamp close;
  close.run(0, 1, 100, -(slot - 0.00009));
  EXPECT_EQ(close.sent.front().first, 0);
  FakeRamp notClose;
  notClose.run(0, 1, 100, -(slot - 0.00011));
  EXPECT_GT(notClose.sent.front().first, 0);
}

TEST(MonitorBrightnessRampTest, StopsAtNewerInputWithTheRemainder) {
  FakeRamp afterTwo;
  afterTwo.interrupted = [&] { return afterTwo.sent.size() == 2; };
  EXPECT_EQ(afterTwo.run(0, 1), (MonitorBrightnessRamp::Result{0.23, 0.77, true, 2}));

  FakeRamp before;
  before.interrupted = [] { return true; };
  EXPECT_EQ(before.run(0, 1), (MonitorBrightnessRamp::Result{0, 1, true, 0}));
  EXPECT_TRUE(before.sent.empty());

  FakeRamp down;
  down.interrupted = [&] { return down.sent.size() == 1; };
  EXPECT_EQ(down.run(1, 0).remaining, -0.94) << "measured from the last value written";
}

TEST(MonitorBrightnessRampTest, AFailedSendEndsTheRampWithItsError) {
  FakeRamp ramp;
  const MonitorControlFailure refused{"write", "모니터가 변경을 받지 못했습니다.", 0.5, std::nullopt, 1, true};
  ramp.failure = [&](uint16_t) -> Expected<void, MonitorError> {
    if (ramp.sent.size() == 2) return Unexpected{refused};
    return {};
  };
  const auto result = ramp.attempt(0, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(*result.error().failure(), refused);
  EXPECT_EQ(ramp.values(), (std::vector<uint16_t>{6, 23}));
}

}  // namespace
}  // namespace tw
