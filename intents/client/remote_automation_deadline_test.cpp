#include "intents/client/remote_automation_deadline.hpp"

#include <gtest/gtest.h>

namespace tw::RemoteAutomationIntentClient {
namespace {

constexpr Instant kStart{1'000'000'000'000, 100};

TEST(RemoteAutomationDeadline, ShrinkingTakesTheEarlierOfBothMonotonicEstimates) {
  struct Case {
    const char* name;
    Instant now;
    int64_t instant;
    double wallEnd;
    double monoEnd;
  };
  const Case cases[] = {
      // 10 s after the start on both clocks.
      {"clocks in step", {kStart.wallMilliseconds + 1000, 101}, 1'000'000'010'000, 1'000'000'010'000, 110},
      // The wall clock set back an hour: counting from now would give an hour more.
      {"wall set back", {kStart.wallMilliseconds - 3'600'000, 101}, 1'000'000'010'000, 1'000'000'010'000, 110},
      // The wall clock an hour ahead: the instant has passed by the present's reckoning.
      {"wall set ahead", {kStart.wallMilliseconds + 3'600'000, 101}, 1'000'000'010'000, 1'000'000'010'000, 101},
      // An instant past the budget lengthens nothing.
      {"later than the budget", {kStart.wallMilliseconds, 100}, 1'000'000'100'000, 1'000'000'027'000, 127},
      // An instant before the start leaves no time at all.
      {"before the start", {kStart.wallMilliseconds, 100}, 1, 1, 100},
  };
  for (const auto& row : cases) {
    Deadline deadline = Deadline::after(27000, kStart);
    deadline.include(row.instant, row.now);
    EXPECT_DOUBLE_EQ(deadline.wallEnd, row.wallEnd) << row.name;
    EXPECT_DOUBLE_EQ(deadline.monoEnd, row.monoEnd) << row.name;
  }

  Deadline first = Deadline::after(27000, kStart);
  Deadline second = Deadline::after(27000, kStart);
  second.wallEnd -= 5000;
  first.monoEnd -= 3;
  first.merge(second);
  EXPECT_DOUBLE_EQ(first.wallEnd, kStart.wallMilliseconds + 22000);
  EXPECT_DOUBLE_EQ(first.monoEnd, 124);
}

TEST(RemoteAutomationDeadline, LivenessCodes) {
  const Deadline deadline = Deadline::after(27000, kStart);
  const Instant inside{kStart.wallMilliseconds + 1, 101};
  const Instant wallAtEnd{deadline.wallEnd, 101};
  const Instant uptimeAtEnd{kStart.wallMilliseconds + 1, deadline.monoEnd};
  struct Case {
    Instant now;
    bool mutation;
    bool cancelled;
    const char* code;
  };
  const Case cases[] = {
      {inside, false, false, ""},           {inside, true, false, ""},
      {wallAtEnd, false, false, "expired"}, {uptimeAtEnd, false, false, "expired"},
      {inside, false, true, "cancelled"},   {wallAtEnd, false, true, "cancelled"},
      {wallAtEnd, true, false, "indeterminate"}, {inside, true, true, "indeterminate"},
  };
  for (const auto& row : cases) {
    const auto live = deadline.requireLive(row.mutation, row.now, row.cancelled);
    EXPECT_EQ(live ? std::string() : live.error().code, row.code)
        << row.now.wallMilliseconds << " " << row.now.uptimeSeconds << " " << row.mutation << row.cancelled;
  }
}

}  // namespace
}  // namespace tw::RemoteAutomationIntentClient
