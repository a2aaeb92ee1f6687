#include "platform/runtime/processes/proc_info.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace tw::platform {
namespace {

// A process's start is never before a moment noted just before it started:
// callers compare the two to tell the process they launched from an older one.
TEST(ProcessStartTest, AChildStartsNoEarlierThanTheMomentBeforeItsLaunch) {
  for (int round = 0; round < 5; ++round) {
    const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    const auto start = processStart(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(start.has_value());
    const auto started = static_cast<int64_t>(start->seconds) * 1'000'000 + static_cast<int64_t>(start->microseconds);
    // The kernel counts a start in clock ticks: a tick of slack.
    const long ticks = ::sysconf(_SC_CLK_TCK);
    EXPECT_GE(started + 1'000'000 / ticks, before) << "round " << round;
    EXPECT_EQ(processStart(::getpid()), processStart(::getpid())) << "every read of one process agrees";
  }
}

}  // namespace
}  // namespace tw::platform
