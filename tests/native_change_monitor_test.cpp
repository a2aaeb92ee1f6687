// The log stream monitor against the simulated Mac's `log` as a real child:
// log entries, gaps and ended streams are caused with `tarnwick-sim ulog`.

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "observation/native_change_monitor.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/simulated_mac.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

using std::chrono::milliseconds;

// The child is reaped by a background waiter of the monitor: this waits
// until the pid names no process at all.
bool streamGone(pid_t pid) {
  const auto limit = std::chrono::steady_clock::now() + milliseconds(testing::realTimeLimit(10'000));
  while (!(::kill(pid, 0) != 0 && errno == ESRCH)) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

std::vector<std::string> streamCommandLine(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> words;
  for (std::string word; std::getline(file, word, '\0');) words.push_back(word);
  return words;
}

class NativeChangeMonitorOnASimulatedMac : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    monitor_.changed = [this] { ++changes_; };
  }
  // The stream records its run in the Mac's folder as it ends: let it end
  // before the folder goes.
  void TearDown() override {
    const auto pid = monitor_.processID();
    monitor_.close();
    if (pid) {
      EXPECT_TRUE(streamGone(*pid));
    }
  }

  void ulog(const QStringList& words) {
    const auto run = mac_.sim(QStringList{"ulog"} + words);
    ASSERT_EQ(run.exit, 0) << run.err;
  }
  void logLayoutRects() {
    ulog({"write", "--subsystem", "com.apple.universalcontrol", "--category", "Layout", "--process",
          "UniversalControl", "Display Layout Rects: [0E0E6C1A:37D8832A: (0.0, 0.0, 1512.0, 982.0)]"});
  }
  // Starts the stream and waits for its header.
  pid_t startStream() {
    monitor_.startIfNeeded();
    const auto pid = monitor_.processID();
    EXPECT_TRUE(pid);
    EXPECT_TRUE(testing::spinUntil([&] { return monitor_.healthy(); }));
    return pid.value_or(-1);
  }

  testing::TestApplication app_;
  testing::SimulatedMac mac_;
  testing::ScopedHome home_{mac_.home()};
  platform::ManualClock clock_{std::chrono::seconds(0), std::chrono::seconds(1000)};
  NativeChangeMonitor monitor_{clock_};
  int changes_ = 0;
};

TEST_F(NativeChangeMonitorOnASimulatedMac, WatchedMessagesAreReportedAndAGapRestartsTheStreamLater) {
  const pid_t first = startStream();
  EXPECT_EQ(changes_, 0);  // the header alone changes nothing
  // Read once the child has printed: until its program runs, its command
  // line may not be readable yet.
  const auto words = streamCommandLine(first);
  ASSERT_FALSE(words.empty());
  EXPECT_TRUE(words[0].ends_with("/sim-bin/log")) << words[0];
  EXPECT_EQ(std::vector<std::string>(words.begin() + 1, words.end()), NativeChangeMonitor::streamArguments());
  EXPECT_EQ(NativeChangeMonitor::streamArguments().back(),
            "(subsystem == \"com.apple.universalcontrol\" AND eventMessage CONTAINS \"Connected links changed\") OR "
            "(process == \"UniversalControl\" AND eventMessage CONTAINS[c] \"Display Layout Rects\")");

  ulog({"write", "--subsystem", "com.example", "--category", "x", "--process", "Other", "Display Layout Rects: []"});
  logLayoutRects();
  ASSERT_TRUE(testing::spinUntil([&] { return changes_ >= 1; }));
  EXPECT_EQ(changes_, 1);  // the entry the predicate leaves out came first, and changed nothing

  ulog({"gap"});
  ASSERT_TRUE(testing::spinUntil([&] { return !monitor_.processID(); }));
  EXPECT_EQ(changes_, 2);
  EXPECT_FALSE(monitor_.healthy());
  EXPECT_TRUE(streamGone(first));

  monitor_.startIfNeeded();
  clock_.advance(milliseconds(4999));
  monitor_.startIfNeeded();
  EXPECT_FALSE(monitor_.processID());
  clock_.advance(milliseconds(1));
  const pid_t second = startStream();
  EXPECT_NE(second, first);
  logLayoutRects();
  ASSERT_TRUE(testing::spinUntil([&] { return changes_ >= 3; }));
}

TEST_F(NativeChangeMonitorOnASimulatedMac, AnEndedStreamIsAFailureToo) {
  const pid_t pid = startStream();
  ulog({"end-streams"});
  ASSERT_TRUE(testing::spinUntil([&] { return !monitor_.processID(); }));
  EXPECT_EQ(changes_, 1);
  EXPECT_FALSE(monitor_.healthy());
  EXPECT_TRUE(streamGone(pid));
  clock_.advance(std::chrono::seconds(5));
  startStream();
}

TEST_F(NativeChangeMonitorOnASimulatedMac, AfterCloseNothingRestartsAndNoChildIsLeft) {
  const pid_t pid = startStream();
  monitor_.close();
  EXPECT_FALSE(monitor_.processID());
  EXPECT_FALSE(monitor_.healthy());
  EXPECT_TRUE(streamGone(pid));
  clock_.advance(std::chrono::seconds(60));
  monitor_.startIfNeeded();
  EXPECT_FALSE(monitor_.processID());
  EXPECT_TRUE(testing::drainMainThread());
  EXPECT_EQ(changes_, 0);
}

TEST_F(NativeChangeMonitorOnASimulatedMac, ADestroyedMonitorLeavesNoStreamBehind) {
  pid_t pid = -1;
  {
    NativeChangeMonitor monitor(clock_);
    monitor.startIfNeeded();
    ASSERT_TRUE(monitor.processID());
    pid = *monitor.processID();
  }
  EXPECT_TRUE(streamGone(pid));
}

}  // namespace
}  // namespace tw
