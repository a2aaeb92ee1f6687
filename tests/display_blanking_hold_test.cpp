// The blanking child as the blanking controller drives it: a real process on
// a simulated Mac, its standard streams on pipes that speak the blanking
// channel, and `tarnwick-sim` changing the desk under it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "contracts/display_blanking_channel.hpp"
#include "contracts/display_blanking_ready.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/cli/testing_gamma_tables.hpp"
#include "platform/sim/state/state_file.hpp"

extern char** environ;

namespace tw {
namespace {

const DisplayBlankingReady kHolding{true, std::nullopt, std::nullopt};

class DisplayBlankingHoldTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::sim::initMac(home_, {})); }
  void TearDown() override {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the child as a process of this test's Mac.
  void start() {
    auto input = platform::makePipe().value();
    auto output = platform::makePipe().value();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).rfind("HOME=", 0) != 0) environment.emplace_back(*entry);
    }
    environment.push_back("HOME=" + home_.home());
    const auto pid = platform::spawnProgram((testing::buildDirectory() / "tw_blanking_hold").string(), {}, environment,
                                            {input.read.get(), output.write.get(), -1});
    ASSERT_TRUE(pid) << pid.error().message();
    pid_ = *pid;
    toChild_ = std::move(input.write);
    fromChild_ = std::move(output.read);
  }
  // The child's next line, decoded; none when it ended without one.
  std::optional<DisplayBlankingReady> nextLine() {
    const auto bytes = DisplayBlankingChannel::receive(fromChild_.get(), 10);
    if (!bytes) return std::nullopt;
    auto ready = json::decode<DisplayBlankingReady>(*bytes);
    EXPECT_TRUE(ready) << *bytes;
    return ready ? std::optional(*ready) : std::nullopt;
  }
  void say(std::string_view bytes) { ASSERT_TRUE(DisplayBlankingChannel::send(bytes, toChild_.get())); }
  // The child's exit status once it has ended by itself; -1 when it had not.
  int exitStatus() {
    if (!testing::waitForExit(pid_, 10'000)) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Holding: the leases reported and the go-ahead acknowledged.
  void startHolding() {
    start();
    ASSERT_TRUE(nextLine());
    say("g");
    ASSERT_EQ(nextLine(), kHolding);
  }

  void sim(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", home_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  std::vector<std::string> tables() { return testing::gammaTableKinds(home_); }
  json::Json assertions() { return platform::sim::readStateFile(home_.path("power.json")).value()["assertions"]; }

  QTemporaryDir dir_;
  platform::sim::SimHome home_{dir_.path().toStdString()};
  pid_t pid_ = -1;
  platform::UniqueFd toChild_;
  platform::UniqueFd fromChild_;
};

const std::vector<std::string> kOwnTables{"identity", "identity"};

TEST_F(DisplayBlankingHoldTest, HoldsTheDisplaysBlackAndAwakeUntilItsInputEnds) {
  start();
  const auto first = nextLine();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->ok);
  ASSERT_TRUE(first->leases);
  ASSERT_EQ(first->leases->size(), 2u);
  for (const auto& lease : *first->leases) {
    EXPECT_EQ(lease.uuid.size(), 36u);
    EXPECT_EQ(lease.uuid.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(lease.applied, lease.original.black());
  }
  EXPECT_TRUE(assertions().empty()) << "awake before the go-ahead";

  say("g");
  EXPECT_EQ(nextLine(), kHolding);
  EXPECT_EQ(tables(), (std::vector<std::string>{"black", "black"}));
  const auto held = assertions();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0]["type"], "PreventUserIdleDisplaySleep");
  EXPECT_EQ(held[1]["type"], "PreventUserIdleSystemSleep");
  for (const auto& assertion : held) {
    EXPECT_EQ(assertion["level"], 255);
    EXPECT_EQ(assertion["name"], "Tarnwick remote access");
  }

  say("x");  // any other byte is ignored
  toChild_.reset();
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(tables(), kOwnTables);
  EXPECT_TRUE(assertions().empty());
}

TEST_F(DisplayBlankingHoldTest, WithoutTheGoAheadNothingChanges) {
  for (const bool closeInstead : {false, true}) {
    SCOPED_TRACE(closeInstead ? "input closed" : "x");
    start();
    ASSERT_TRUE(nextLine());
    if (closeInstead) {
      toChild_.reset();
    } else {
      say("x");
    }
    EXPECT_FALSE(nextLine());
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(tables(), kOwnTables);
    EXPECT_TRUE(assertions().empty());
  }
}

TEST_F(DisplayBlankingHoldTest, FailuresAfterTheGoAheadAreReportedAndUndone) {
  struct Case {
    const char* what;
    std::vector<std::string> stage;
    std::string error;
  };
  const Case cases[] = {
      {"a driver that rounds black",
       {"gamma", "rounding", "2", "black"},
       "이 화면은 원격 작업용 감광을 지원하지 않습니다."},
      {"no second assertion",
       {"fault", "add", "api:power.createAssertion", "--match", "type=PreventUserIdleSystemSleep", "--absent"},
       "원격 작업용 화면 유지에 실패했습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim(c.stage);
    start();
    ASSERT_TRUE(nextLine());
    say("g");
    EXPECT_EQ(nextLine(), (DisplayBlankingReady{false, c.error, std::nullopt}));
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(tables(), kOwnTables) << "a blanked display stayed black";
    EXPECT_TRUE(assertions().empty());
    sim({"gamma", "rounding", "2", "none"});
  }
}

TEST_F(DisplayBlankingHoldTest, AnotherProgramsTableEndsTheHoldAndStays) {
  startHolding();
  sim({"gamma", "set", "2"});
  EXPECT_EQ(exitStatus(), 0) << "still holding";
  EXPECT_EQ(tables(), (std::vector<std::string>{"identity", "custom"}));
  EXPECT_TRUE(assertions().empty());
}

TEST_F(DisplayBlankingHoldTest, AnUnpluggedDisplayEndsTheHold) {
  startHolding();
  sim({"display", "unplug", "2"});
  EXPECT_EQ(exitStatus(), 0) << "still holding";
  EXPECT_EQ(tables(), std::vector<std::string>{"identity"});
}

TEST_F(DisplayBlankingHoldTest, TerminationBringsTheDisplaysBack) {
  for (int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    startHolding();
    ASSERT_EQ(::kill(pid_, signal), 0);
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(tables(), kOwnTables);
    EXPECT_TRUE(assertions().empty());
  }
}

TEST_F(DisplayBlankingHoldTest, AFirstLineOverOneMebibyteIsNeverSent) {
  // Four displays with 4,096-sample tables make a first line of well over 1 MiB.
  sim({"display", "add", "--external"});
  sim({"display", "add", "--external"});
  for (const char* display : {"1", "2", "3", "4"}) {
    sim({"gamma", "set", display, "--capacity", "4096", "--samples", "4096", "--gain", "1"});
  }
  const auto before = tables();
  ASSERT_EQ(before.size(), 4u);
  start();
  EXPECT_FALSE(nextLine());
  EXPECT_EQ(exitStatus(), 0);
  EXPECT_EQ(tables(), before);
}

}  // namespace
}  // namespace tw
