// Work displays made by real processes on a simulated Mac: a display lives
// as long as the process that made it, and one identity is one monitor to
// the system across processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>

#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "tests/first_line.hpp"

extern char** environ;

namespace tw {
namespace {

constexpr const char* kWorkIdentity = "0C6B3E1A-5D2F-4A8B-9C7E-1F2A3B4C5D6E";

// One holder process of the test's Mac and the ends of its pipes.
struct Holder {
  pid_t pid = -1;
  platform::UniqueFd toChild;
  platform::UniqueFd fromChild;
};

class VirtualDisplayProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::sim::initMac(home_, {})); }
  void TearDown() override {
    for (const pid_t pid : started_) {
      if (::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  }

  Holder start() {
    auto input = platform::makePipe().value();
    auto output = platform::makePipe().value();
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).rfind("HOME=", 0) != 0) environment.emplace_back(*entry);
    }
    environment.push_back("HOME=" + home_.home());
    const auto pid = platform::spawnProgram((testing::buildDirectory() / "tw_virtual_display_holder").string(),
                                            {kWorkIdentity}, environment,
                                            {input.read.get(), output.write.get(), -1});
    EXPECT_TRUE(pid) << pid.error().message();
    if (!pid) return {};
    started_.push_back(*pid);
    return {*pid, std::move(input.write), std::move(output.read)};
  }
  // The holder's line once its display shows.
  json::Json shown(Holder& holder) {
    const auto line = testing::firstLineFrom(holder.fromChild.get());
    auto parsed = json::parse(line);
    EXPECT_TRUE(parsed && parsed->contains("uuid")) << line;
    return parsed ? *parsed : json::Json();
  }
  bool listed(uint32_t number) const {
    const auto online = displays_.online().numbers;
    return std::find(online.begin(), online.end(), number) != online.end();
  }
  // Waits for the holder's end and reaps it, so that its process is gone.
  void reap(const Holder& holder) {
    ASSERT_TRUE(testing::waitForExit(holder.pid, 10'000));
    ::waitpid(holder.pid, nullptr, 0);
    started_.erase(std::remove(started_.begin(), started_.end(), holder.pid), started_.end());
  }

  QTemporaryDir dir_;
  platform::sim::SimHome home_{dir_.path().toStdString()};
  platform::sim::SimDisplays displays_{home_};
  std::vector<pid_t> started_;
};

TEST_F(VirtualDisplayProcessesTest, DisplayGoesWithTheProcessThatMadeIt) {
  Holder holder = start();
  const json::Json line = shown(holder);
  const auto number = line.value("displayID", 0u);
  ASSERT_TRUE(listed(number));

  ::kill(holder.pid, SIGKILL);
  reap(holder);
  EXPECT_FALSE(listed(number));
  EXPECT_FALSE(displays_.facts(number));

  // A new work display in a second process: the identity's UUID again, under a new number.
  Holder next = start();
  const json::Json again = shown(next);
  EXPECT_EQ(again["uuid"], line["uuid"]);
  EXPECT_NE(again["displayID"], line["displayID"]);
  next.toChild.reset();  // the holder destroys its display and ends
  reap(next);
  EXPECT_FALSE(listed(again.value("displayID", 0u)));
}

}  // namespace
}  // namespace tw
