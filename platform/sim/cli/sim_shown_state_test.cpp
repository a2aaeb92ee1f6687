// What a person (or a test) reads of the simulated Mac is what its readers
// see: a pointer where it stands, a lock once it is confirmed.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "base/json_coding.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/input/sim_event_poster.hpp"

namespace tw::platform::sim {
namespace {

class SimShownStateTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sim({"mac", "init", "--quiet"}).exit, 0); }
  CommandResult sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home()});
    return runCommand(words);
  }
  json::Json shown(std::vector<std::string> words) const {
    words.push_back("--json");
    const auto run = sim(words);
    EXPECT_EQ(run.exit, 0) << run.err;
    return json::parse(run.out).value();
  }
  std::string home() const { return dir_.path().toStdString(); }

  QTemporaryDir dir_;
};

TEST_F(SimShownStateTest, ThePointerIsShownWhereItStands) {
  ASSERT_EQ(sim({"input", "move", "--to", "100,200", "--quiet"}).exit, 0);
  EXPECT_EQ(shown({"input", "pointer"})["pointer"], (json::Json{{"x", 100.0}, {"y", 200.0}}));
  EXPECT_EQ(sim({"input", "pointer", "lag"}).exit, 2) << "a setting still takes its value";
}

TEST_F(SimShownStateTest, TheConsoleShowsALockOnceItsConfirmationIsDue) {
  const json::Json unlocked = {{"bool", false}};
  const json::Json locked = {{"bool", true}};
  ASSERT_EQ(sim({"console", "lock-delay", "60000", "--quiet"}).exit, 0);
  SimScreenLock(SimHome(home())).lockNow();
  EXPECT_EQ(shown({"show", "console"})["consoleLocked"], unlocked) << "not confirmed yet";

  ASSERT_EQ(sim({"clock", "advance", "61s", "--quiet"}).exit, 0);
  const auto console = shown({"show", "console"});
  EXPECT_EQ(console["consoleLocked"], locked);
  EXPECT_EQ(console["session"]["dict"]["CGSSessionScreenIsLocked"], locked);
  EXPECT_EQ(console["consoleUsers"]["array"][0]["dict"]["CGSSessionScreenIsLocked"], locked);
}

}  // namespace
}  // namespace tw::platform::sim
