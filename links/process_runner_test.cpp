#include "links/process_runner.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include <QString>

namespace tw {
namespace {

using std::chrono::steady_clock;

Expected<ProcessResult, QuorvaneError> sh(const std::string& script, const std::optional<std::string>& input = {},
                                          double timeout = 10) {
  return runProcess("/bin/sh", {"-c", script}, input, timeout);
}

double secondsSince(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

TEST(ProcessRunner, CapturesStatusAndBothStreams) {
  auto result = sh("printf out; printf err >&2; exit 3");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (ProcessResult{3, "out", "err"}));
}

TEST(ProcessRunner, ArgumentsReachTheProgramExactlyWithoutAShell) {
  auto result = runProcess("/bin/echo", {"a b", "$HOME", "*", "'q'"}, std::nullopt, 10);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->output, "a b $HOME * 'q'\n");
}

TEST(ProcessRunner, SignalEndedChildReportsTheSignalNumber) {
  auto result = sh("kill -KILL $$");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 9);
}

TEST(ProcessRunner, MoreThanAPipeBufferOnBothStreamsComesBackWhole) {
  // 1 MiB on each stream, written before the child exits.
  auto result = sh("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero | tr '\\0' x >&2");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->output, std::string(1 << 20, '\0'));
  EXPECT_EQ(result->error, std::string(1 << 20, 'x'));
}

TEST(ProcessRunner, InputIsWrittenWholeAndAbsentInputIsEndOfFile) {
  const std::string big(1 << 20, 'i');
  auto echoed = runProcess("/bin/cat", {}, big, 10);
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->output, big);

  auto empty = sh("wc -c");
  ASSERT_TRUE(empty);
  EXPECT_EQ(QString::fromStdString(empty->output).trimmed(), "0");
}

TEST(ProcessRunner, ChildThatNeverReadsItsInputCannotBlockTheCaller) {
  const std::string big(1 << 20, 'i');
  // Exits without reading: the write fails quietly and the run succeeds.
  auto exited = sh("exit 0", big);
  ASSERT_TRUE(exited) << exited.error().message;
  EXPECT_EQ(exited->status, 0);

  // Never reads and never exits: the deadline still holds.
  const auto start = steady_clock::now();
  auto stuck = sh("exec sleep 30", big, 0.3);
  ASSERT_FALSE(stuck);
  EXPECT_EQ(stuck.error().message, "작업 시간이 초과되었습니다: sh");
  EXPECT_LT(secondsSince(start), testing::realTimeLimit(3'000) / 1000.0);
}

TEST(ProcessRunner, GrandchildHoldingTheOutputOpenCannotHangTheCaller) {
  const auto start = steady_clock::now();
  auto result = sh("sleep 3 & echo started", std::nullopt, 0.3);
  EXPECT_FALSE(result);
  EXPECT_LT(secondsSince(start), testing::realTimeLimit(2'000) / 1000.0);
}

TEST(ProcessRunner, ChildIgnoringTerminationIsKilledAfterTheGracePeriod) {
  const auto start = steady_clock::now();
  auto result = sh("trap '' TERM; exec sleep 30", std::nullopt, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "작업 시간이 초과되었습니다: sh");
  const double elapsed = secondsSince(start);
  EXPECT_GE(elapsed, 1.9);  // the limit, then a second of grace before SIGKILL
  EXPECT_LT(elapsed, testing::realTimeLimit(4'500) / 1000.0);
}

// A clock that jumps once the run has taken its deadline: as if the
// simulated Mac's clock were advanced, or the date set, during the run.
class JumpingClock : public platform::Clock {
 public:
  JumpingClock(Nanoseconds wallJump, Nanoseconds uptimeJump) : wallJump_(wallJump), uptimeJump_(uptimeJump) {}
  Nanoseconds wallNow() const override { return real_.wallNow() + (reads_++ >= 2 ? wallJump_ : Nanoseconds(0)); }
  Nanoseconds uptime() const override { return real_.uptime() + (reads_++ >= 2 ? uptimeJump_ : Nanoseconds(0)); }
  Nanoseconds continuous() const override { return real_.continuous(); }

 private:
  const platform::Clock& real_ = platform::Clock::system();
  Nanoseconds wallJump_;
  Nanoseconds uptimeJump_;
  mutable std::atomic<int> reads_{0};
};

TEST(ProcessRunner, DeadlineFollowsTheEarlierOfWallClockAndUptime) {
  const auto hour = std::chrono::hours(1);
  for (const auto& clock : {JumpingClock(hour, {}), JumpingClock({}, hour)}) {
    const auto start = steady_clock::now();
    auto result = runProcess("/bin/sh", {"-c", "exec sleep 30"}, std::nullopt, 20, clock);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "작업 시간이 초과되었습니다: sh");
    EXPECT_LT(secondsSince(start), testing::realTimeLimit(3'000) / 1000.0);
  }
}

TEST(ProcessRunner, OutputPastTheLimitEndsTheChildOnEitherStream) {
  constexpr size_t limit = 100'000;
  struct Case {
    const char* script;
    bool ok;
  };
  const Case cases[] = {
      {"head -c 100000 /dev/zero; head -c 100000 /dev/zero >&2", true},  // exactly the limit on each
      {"head -c 100001 /dev/zero; exec sleep 30", false},
      {"head -c 100001 /dev/zero >&2; exec sleep 30", false},
      {"exec yes", false},  // never stops writing
  };
  for (const auto& c : cases) {
    const auto start = steady_clock::now();
    auto result = runProcess("/bin/sh", {"-c", c.script}, std::nullopt, 20, platform::Clock::system(), limit);
    ASSERT_EQ(bool(result), c.ok) << c.script;
    if (c.ok) {
      EXPECT_EQ(result->output.size(), limit);
      EXPECT_EQ(result->error.size(), limit);
      continue;
    }
    EXPECT_EQ(result.error().message, "출력이 허용된 크기를 넘었습니다: sh") << c.script;
    EXPECT_LT(secondsSince(start), testing::realTimeLimit(5'000) / 1000.0) << "ended at once, long before the time limit";
  }
  auto checked = checkedProcess("/bin/sh", {"-c", "exec yes"}, std::nullopt, 20, platform::Clock::system(), 10);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "출력이 허용된 크기를 넘었습니다: sh");
}

TEST(CheckedProcess, DeadlineFollowsTheGivenClock) {
  JumpingClock clock(std::chrono::hours(1), {});
  const auto start = steady_clock::now();
  auto result = checkedProcess("/bin/sh", {"-c", "exec sleep 30"}, std::nullopt, 20, clock);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "작업 시간이 초과되었습니다: sh");
  EXPECT_LT(secondsSince(start), testing::realTimeLimit(3'000) / 1000.0);
}

TEST(ProcessRunner, LaunchFailureIsAnError) {
  EXPECT_FALSE(runProcess("/nonexistent/program", {}, std::nullopt, 5));
  EXPECT_FALSE(runProcess("/etc/hostname", {}, std::nullopt, 5));
}

TEST(CheckedProcess, ReturnsOutputOrTheTrimmedErrorText) {
  struct Case {
    const char* script;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"printf ' result\\n'", true, " result\n"},
      {"printf '  word\\n' >&2; exit 1", false, "word"},
      {"printf '\\377\\376 bad' >&2; exit 2", false, "명령 실행 실패"},
      {"exit 4", false, ""},
  };
  for (const auto& c : cases) {
    auto result = checkedProcess("/bin/sh", {"-c", c.script});
    ASSERT_EQ(bool(result), c.ok) << c.script;
    EXPECT_EQ(c.ok ? *result : result.error().message, c.text) << c.script;
  }
}

}  // namespace
}  // namespace tw
