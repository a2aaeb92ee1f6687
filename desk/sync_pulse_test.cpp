#include "desk/sync_pulse.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/runtime/tasks/clock_sleep.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using Reason = DebugFlightRecorder::Reason;

class SyncPulseTest : public testing::EventLoopTest {
 protected:
  // A pulse on the test's clock whose pass counts its runs and takes
  // `passDuration` of the clock.
  std::shared_ptr<SyncPulse> makePulse(std::chrono::nanoseconds passDuration = 0ms) {
    return SyncPulse::make(
        SyncPulse::defaultDelay, SyncPulse::defaultSettlingDelay, SyncPulse::Channel::geometry, recorder_,
        [this, passDuration]() -> QCoro::Task<> {
          ++runs_;
          if (passDuration > 0ms) co_await platform::ClockSleep::forDuration(clock_, passDuration);
        },
        clock_);
  }

  // The recorded events as "action/reason@ms".
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    const json::Json snapshot = recorder_.snapshot();
    for (const auto& e : snapshot["events"]) {
      out.push_back(e["action"].get<std::string>() + "/" + e.value("reason", std::string("none")) + "@" +
                    std::to_string(std::llround(e["ms"].get<double>())));
    }
    return out;
  }
  size_t count(const std::string& actionAndReason) const {
    size_t n = 0;
    for (const auto& e : events()) n += e.rfind(actionAndReason + "@", 0) == 0;
    return n;
  }

  DebugFlightRecorder recorder_{true, DebugFlightRecorder::maximumCapacity,
                                [this] { return std::chrono::duration<double>(clock_.uptime()).count(); }};
  int runs_ = 0;
};

TEST_F(SyncPulseTest, ABurstOfRequestsGivesOneRun) {
  auto pulse = makePulse();
  for (int i = 0; i < 10; ++i) {
    pulse->request(false, Reason::localHint);
    advance(1ms);
  }
  EXPECT_EQ(runs_, 0);
  advance(10ms);  // 20 ms after the first request
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(count("request/localHint"), 10u);
  EXPECT_EQ(count("schedule/localHint"), 1u);
  EXPECT_EQ(count("coalesce/localHint"), 9u);
  EXPECT_EQ(count("begin/none"), 1u);
  EXPECT_EQ(count("complete/none"), 1u);

  // Every event names the channel and the generation; the completion carries
  // the pass's duration and only the "pending" flag.
  const auto recorded = recorder_.snapshot()["events"];
  for (const auto& e : recorded) EXPECT_EQ(e["counts"]["channel"], 2);
  EXPECT_EQ(recorded.front()["generation"], 0);  // recorded before the first task was scheduled
  EXPECT_EQ(recorded.back()["generation"], 1);
  const auto& complete = recorded.back();
  EXPECT_EQ(complete["action"], "complete");
  EXPECT_EQ(complete["flags"].size(), 1u);
  EXPECT_TRUE(complete["milliseconds"].contains("duration"));

  advance(1s);
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(pulse->generation(), 1);
}

TEST_F(SyncPulseTest, RequestsDuringARunGiveExactlyOneMoreRunADelayAfterIt) {
  auto pulse = makePulse(100ms);
  pulse->request();
  advance(20ms);
  ASSERT_EQ(runs_, 1);
  EXPECT_TRUE(pulse->running());
  for (int i = 0; i < 3; ++i) pulse->request();
  advance(100ms);  // the pass ends at 120 ms
  EXPECT_FALSE(pulse->running());
  advance(19ms);
  EXPECT_EQ(runs_, 1);
  advance(1ms);
  EXPECT_EQ(runs_, 2);
  EXPECT_EQ(events()[events().size() - 1], "begin/none@140");
  advance(1s);
  EXPECT_EQ(runs_, 2);
  EXPECT_EQ(count("schedule/none"), 1u);
}

TEST_F(SyncPulseTest, AStabilizingRequestGivesOneSettlingRunAfterTheQuietPeriod) {
  auto pulse = makePulse();
  pulse->request(true, Reason::ucHint);
  advance(20ms);
  ASSERT_EQ(runs_, 1);
  advance(299ms);
  EXPECT_EQ(count("settle/settling"), 0u);
  advance(1ms);
  EXPECT_EQ(count("settle/settling"), 1u);
  EXPECT_EQ(runs_, 1);
  advance(20ms);
  EXPECT_EQ(runs_, 2);
  advance(5s);
  EXPECT_EQ(runs_, 2);
  // One schedule arms the settling, one schedules the run it asks for.
  EXPECT_EQ(count("schedule/settling"), 2u);
  EXPECT_EQ(count("settle/settling"), 1u);
  const auto all = events();
  EXPECT_NE(std::find(all.begin(), all.end(), "settle/settling@320"), all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), "begin/none@340"), all.end());
}

TEST_F(SyncPulseTest, AStabilizingRequestReplacesTheArmedSettling) {
  auto pulse = makePulse();
  pulse->request(true);
  advance(100ms);  // run at 20 ms, settling armed for 320 ms
  pulse->request(true);
  EXPECT_EQ(count("cancel/settling"), 1u);
  advance(20ms);  // run at 120 ms arms a new settling for 420 ms
  EXPECT_EQ(runs_, 2);
  advance(250ms);
  EXPECT_EQ(count("settle/settling"), 0u) << "the first settling still fired";
  advance(50ms);
  EXPECT_EQ(count("settle/settling"), 1u);
  advance(1s);
  EXPECT_EQ(runs_, 3);
}

TEST_F(SyncPulseTest, CancelWhileWaitingStopsTheRunAndTheNextRequestSchedulesAnew) {
  auto pulse = makePulse();
  pulse->request(true);
  advance(10ms);
  pulse->cancel();
  // Asked while the stopped task still exists: coalesced into it, then dropped.
  pulse->request();
  drain();
  advance(1s);
  EXPECT_EQ(runs_, 0);
  const auto all = events();
  const auto termination = std::find(all.begin(), all.end(), "cancel/termination@10");
  ASSERT_NE(termination, all.end());
  EXPECT_EQ(std::count(termination, all.end(), "cancel/cancelled@10"), 1);
  EXPECT_EQ(count("coalesce/none"), 1u);

  pulse->request();
  EXPECT_EQ(pulse->generation(), 2);
  advance(20ms);
  EXPECT_EQ(runs_, 1);
}

TEST_F(SyncPulseTest, DroppingThePulseEndsItsTasks) {
  auto pulse = makePulse();
  pulse->request(true);
  pulse.reset();
  drain();
  advance(1s);
  EXPECT_EQ(runs_, 0);
}

TEST(SyncPulseChannel, OnlyTheFiveRawValuesBuildAChannel) {
  EXPECT_EQ(SyncPulse::channelFromRawValue(0), SyncPulse::Channel::unspecified);
  EXPECT_EQ(SyncPulse::channelFromRawValue(4), SyncPulse::Channel::outgoing);
  EXPECT_FALSE(SyncPulse::channelFromRawValue(5));
  EXPECT_FALSE(SyncPulse::channelFromRawValue(-1));
}

}  // namespace
}  // namespace tw
