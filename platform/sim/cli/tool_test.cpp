#include "platform/mac/services/tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform {
namespace {

// Points HOME at a fresh simulated Mac for the length of a test.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const char* previous = std::getenv("HOME");
    previousHome_ = previous ? previous : "";
    ::setenv("HOME", home().c_str(), 1);
    ASSERT_TRUE(sim::initMac(sim::SimHome(home()), {}));
  }
  void TearDown() override { ::setenv("HOME", previousHome_.c_str(), 1); }

  std::string home() const { return dir_.path().toStdString(); }
  void writePrograms(const std::string& json) {
    ASSERT_TRUE(writeFileAtomically(home() + "/.tarnwick-sim/programs.json", json, 0600));
  }

  QTemporaryDir dir_;
  std::string previousHome_;
};

TEST_F(ToolTest, MapsKnownProgramsToSimBinAndRefusesEverythingElse) {
  const std::string simBin = buildDirectory() + "/sim-bin/";
  EXPECT_EQ(tool("/usr/bin/pmset").value(), simBin + "pmset");
  EXPECT_EQ(tool("/usr/sbin/sysadminctl").value(), simBin + "sysadminctl");
  EXPECT_EQ(tool("/usr/bin/ssh").value(), simBin + "ssh");
  for (const char* refused : {"/bin/sh", "/usr/bin/python3", "pmset", "/usr/bin/../bin/pmset", "/usr/bin/pmset/", "",
                              "/usr/local/bin/displayplacer"}) {
    SCOPED_TRACE(refused);
    const auto mapped = tool(refused);
    ASSERT_FALSE(mapped);
    EXPECT_NE(mapped.error().find("no such file"), std::string::npos);
  }
}

TEST_F(ToolTest, FollowsTheProgramsTheMacHas) {
  writePrograms(R"({"schema": 1, "generation": 2, "absent": ["pmset"], "displayplacer": "/usr/local/bin"})");
  EXPECT_FALSE(tool("/usr/bin/pmset"));
  EXPECT_TRUE(tool("/usr/bin/log"));
  EXPECT_TRUE(tool("/usr/local/bin/displayplacer"));
  EXPECT_FALSE(tool("/opt/homebrew/bin/displayplacer"));
}

TEST_F(ToolTest, EveryProgramHasItsLinkInSimBin) {
  for (const auto& name : toolNames()) {
    const std::filesystem::path link = buildDirectory() + "/sim-bin/" + name;
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link).filename(), "tarnwick-sim");
  }
}

TEST_F(ToolTest, MacPathsMapIntoTheSimulatedMacAndBack) {
  const std::string app = macPath("/Applications/Tarnwick.app").value();
  EXPECT_EQ(app, buildDirectory() + "/Tarnwick.app");
  EXPECT_EQ(macFormOfPath(app + "/Contents/Helpers/Tarnwick Helper"),
            "/Applications/Tarnwick.app/Contents/Helpers/Tarnwick Helper");
  EXPECT_EQ(macPath("/System/Library/LaunchDaemons/ssh.plist").value(),
            home() + "/.tarnwick-sim/system/Library/LaunchDaemons/ssh.plist");
  for (const char* refused : {"/Applications/../etc/passwd", "/Applications/./x", "/etc/passwd", "Applications/x"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(macPath(refused));
  }
}

}  // namespace
}  // namespace tw::platform
