#include "remote/native/remote_native_parent.hpp"

#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>

#include "platform/sim/security/sim_code_signing.hpp"
#include "tests/counting_signing.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

using testing::CountingSigning;

// An installation whose helper is a bare executable signed by the root
// bundle, with a background agent bundle beside it, each running a copy of a
// program that waits.
class RemoteNativeParentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    root_ = fs::path(folder_.path().toStdString()) / "Tarnwick.app";
    background_ = root_ / "Contents/Library/LoginItems/Tarnwick Background.app";
    testing::makeFixtureBundle(root_, "com.vesk.Quorvane", "/usr/bin/sleep", "Tarnwick",
                               "<key>CFBundleExecutable</key><string>Tarnwick</string>");
    testing::makeFixtureBundle(background_, "com.vesk.Quorvane.background", "/usr/bin/sleep", "Tarnwick Background",
                               "<key>CFBundleExecutable</key><string>Tarnwick Background</string>");
    fs::create_directories(root_ / "Contents/Helpers");
    fs::copy_file("/usr/bin/true", helper());
  }
  void TearDown() override {
    for (auto& process : processes_) {
      process->kill();
      process->waitForFinished();
    }
  }

  std::string home() const { return mac_.home(); }
  std::string helper() const { return (root_ / "Contents/Helpers/Tarnwick Helper").string(); }
  std::string backgroundProgram() const { return (background_ / "Contents/MacOS/Tarnwick Background").string(); }
  std::string mainProgram() const { return (root_ / "Contents/MacOS/Tarnwick").string(); }

  bool sign(const fs::path& bundle, const std::string& identifier, std::vector<std::string> more) const {
    std::vector<std::string> words = {"bundle", "sign", bundle.string(), "--identifier", identifier, "--home", home()};
    words.insert(words.end(), more.begin(), more.end());
    return platform::sim::runCommand(words).exit == 0;
  }
  // Signs the background agent with `how`, then the root bundle with its
  // helper under the test anchor (and `helperTeam`).
  void signInstallation(std::vector<std::string> how, std::vector<std::string> helperTeam = {}) const {
    ASSERT_TRUE(sign(background_, "com.vesk.Quorvane.background", how));
    std::vector<std::string> root = {"--anchor", "test-maker", "--nested",
                                     "Contents/Helpers/Tarnwick Helper=com.vesk.Quorvane.helper"};
    root.insert(root.end(), helperTeam.begin(), helperTeam.end());
    ASSERT_TRUE(sign(root_, "com.vesk.Quorvane", root));
  }

  pid_t run(const std::string& program) {
    processes_.push_back(std::make_unique<QProcess>());
    processes_.back()->start(QString::fromStdString(program), {"1000"});
    if (!processes_.back()->waitForStarted()) return -1;
    return static_cast<pid_t>(processes_.back()->processId());
  }

  bool trusted(pid_t pid, const std::string& helperProgram, bool stillParent = true) {
    CountingSigning signing(home());
    return RemoteNativeParent::trusted(pid, helperProgram, [&](pid_t) { return stillParent; }, signing);
  }

  testing::SimulatedMac mac_;
  QTemporaryDir folder_;
  fs::path root_;
  fs::path background_;
  std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(RemoteNativeParentTest, TheInstallationsBackgroundAgentIsTrustedAndNothingElse) {
  signInstallation({"--anchor", "test-maker"});
  const pid_t background = run(backgroundProgram());
  const pid_t main = run(mainProgram());
  ASSERT_GT(background, 1);
  ASSERT_GT(main, 1);
  EXPECT_TRUE(trusted(background, helper()));
  EXPECT_FALSE(trusted(main, helper())) << "identifier";
  EXPECT_FALSE(trusted(background, helper(), false)) << "no longer the parent";
  // Asked in the background agent or the main application, whose identifiers
  // are no helper's, nothing is trusted.
  EXPECT_FALSE(trusted(background, backgroundProgram()));
  EXPECT_FALSE(trusted(background, mainProgram()));

  // The running program cannot be written: its information dictionary can.
  ASSERT_EQ(platform::sim::runCommand(
                {"bundle", "tamper", (background_ / "Contents/Info.plist").string(), "--home", home()})
                .exit,
            0);
  EXPECT_FALSE(trusted(background, helper())) << "tampered";
}

TEST_F(RemoteNativeParentTest, AnotherCertificateOrABrokenHelperTrustsNoParent) {
  struct Row {
    const char* name;
    std::vector<std::string> background;
    std::vector<std::string> helperTeam;
    bool signHelper = true;
  };
  const std::vector<Row> rows = {
      {"another anchor of the same team", {"--anchor", "second-maker"}, {}},
      {"a key no anchor holds", {"--untrusted-key", "other"}, {}},
      {"a helper signed without a team", {"--anchor", "test-maker"}, {"--team", ""}},
      {"an unsigned helper", {"--anchor", "test-maker"}, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.signHelper) {
      signInstallation(row.background, row.helperTeam);
    } else {
      ASSERT_TRUE(sign(background_, "com.vesk.Quorvane.background", row.background));
      fs::remove(root_ / "Contents/_CodeSignature/sim-signature.json");
    }
    const pid_t background = run(backgroundProgram());
    ASSERT_GT(background, 1);
    EXPECT_FALSE(trusted(background, helper()));
  }
}

TEST_F(RemoteNativeParentTest, EarlyProcessesAndEndedOnesAreNeverTrusted) {
  signInstallation({"--anchor", "test-maker"});
  for (const pid_t pid : {0, 1, -5}) {
    CountingSigning signing(home());
    EXPECT_FALSE(RemoteNativeParent::trusted(pid, helper(), [](pid_t) { return true; }, signing));
    EXPECT_EQ(signing.calls, 0) << pid;
  }
  QProcess ended;
  ended.start(QString::fromStdString(backgroundProgram()), {"0"});
  ASSERT_TRUE(ended.waitForStarted());
  const auto pid = static_cast<pid_t>(ended.processId());
  ASSERT_TRUE(ended.waitForFinished());
  EXPECT_FALSE(trusted(pid, helper()));
  // In this test process, which is no signed helper, nothing is trusted.
  EXPECT_FALSE(RemoteNativeParent::trusted(static_cast<int32_t>(::getppid())));
}

}  // namespace
}  // namespace tw
