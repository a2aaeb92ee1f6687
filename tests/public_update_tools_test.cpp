// The public update's process tools against the simulated Mac's ditto,
// pgrep and pkill, with the patterns the installer uses as written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/runtime/processes/pidfd.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "tests/hanging_tool_clock.hpp"
#include "tests/release_bundle.hpp"
#include "tests/simulated_mac.hpp"
#include "update/public_update_process.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTerminationPattern =
    "^/Applications/Tarnwick\\.app/Contents/Helpers/((QuorvaneHelper|Tarnwick Helper) --serve-reads|Tarnwick Updater "
    "stage)$";

// A child of the test that runs until it is ended, reaped when it goes.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& home) {
    std::vector<std::string> environment = {"HOME=" + home, "PATH=/usr/bin:/bin"};
    auto pid = platform::spawnProgram(program, args, environment, {});
    if (pid) pid_ = *pid;
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap();
  }
  pid_t pid() const { return pid_; }
  // The wait status once it has ended.
  int reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    return status;
  }

 private:
  pid_t pid_ = 0;
};

// A simulated Mac whose applications folder holds a Tarnwick.app whose
// helper executable is a link into "Tarnwick Helper.app", as installed.
class PublicUpdateToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    applications_ = fs::canonical(fs::path(folder_.path().toStdString())) / "Applications";
    const fs::path helpers = applications_ / "Tarnwick.app/Contents/Helpers";
    fs::create_directories(helpers / "Tarnwick Helper.app/Contents/MacOS");
    fs::copy_file(fs::path(platform::buildDirectory()) / "tw_app_stub",
                  helpers / "Tarnwick Helper.app/Contents/MacOS/Tarnwick Helper");
    fs::create_symlink("Tarnwick Helper.app/Contents/MacOS/Tarnwick Helper", helpers / "Tarnwick Helper");
    for (const std::string& home : {home_.path().toStdString(), otherHome_.path().toStdString()}) {
      const auto init = platform::sim::runCommand(
          {"mac", "init", "--quiet", "--home", home, "--applications", applications_.string()});
      ASSERT_EQ(init.exit, 0) << init.err;
    }
  }

  std::string home() const { return home_.path().toStdString(); }
  std::string helper() const { return (applications_ / "Tarnwick.app/Contents/Helpers/Tarnwick Helper").string(); }

  // Whether pgrep lists a process of this Mac's started with its command line
  // (a limit that only guards against a hang).
  static bool started(pid_t pid) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(testing::realTimeLimit(10'000));
    do {
      std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
      std::string text;
      if (std::getline(cmdline, text) && text.find("--serve-reads") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }

  QTemporaryDir folder_;
  QTemporaryDir home_;
  QTemporaryDir otherHome_;
  fs::path applications_;
};

TEST_F(PublicUpdateToolsTest, TheTerminationPatternFindsTheHelperByItsLinkAndPkillEndsIt) {
  Child serving(helper(), {"--serve-reads"}, home());
  Child other(helper(), {"--serve-reads", "x"}, home());
  Child elsewhere(helper(), {"--serve-reads"}, otherHome_.path().toStdString());
  ASSERT_TRUE(started(serving.pid()) && started(other.pid()) && started(elsewhere.pid()));
  testing::ScopedHome scoped(home());

  const auto found = PublicUpdateProcess::matchingProcesses(kTerminationPattern);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, std::vector<pid_t>{serving.pid()});

  const auto killed = PublicUpdateProcess::status("/usr/bin/pkill", {"-TERM", "-f", kTerminationPattern}, 5);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status, 0);
  const int status = serving.reap();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  const auto none = PublicUpdateProcess::status("/usr/bin/pkill", {"-TERM", "-f", kTerminationPattern}, 5);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 1);
  const auto gone = PublicUpdateProcess::matchingProcesses(kTerminationPattern);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());

  // Both tools refuse a pattern that does not compile with status 2.
  for (const auto& [tool, args] : {std::pair<std::string, std::vector<std::string>>{"/usr/bin/pgrep", {"-f", "("}},
                                   {"/usr/bin/pkill", {"-TERM", "-f", "("}}}) {
    const auto bad = PublicUpdateProcess::status(tool, args, 5);
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 2) << tool;
  }
}

TEST_F(PublicUpdateToolsTest, DittoKeepsLinksModesAndTimes) {
  const fs::path source = fs::path(folder_.path().toStdString()) / "source";
  fs::create_directories(source / "Contents/MacOS");
  std::ofstream(source / "Contents/MacOS/run") << "#!/bin/sh\n";
  ::chmod((source / "Contents/MacOS/run").c_str(), 0755);
  ::chmod((source / "Contents/MacOS").c_str(), 0750);
  fs::create_symlink("MacOS/run", source / "Contents/link");
  const struct timespec old[2] = {{0, UTIME_OMIT}, {1'600'000'000, 123'456'789}};
  ::utimensat(AT_FDCWD, (source / "Contents/MacOS/run").c_str(), old, 0);
  ::utimensat(AT_FDCWD, (source / "Contents/MacOS").c_str(), old, 0);

  const fs::path copy = fs::path(folder_.path().toStdString()) / "made/copy";
  const auto run = testing::runMacTool(home(), "/usr/bin/ditto", {QString::fromStdString(source.string()),
                                                                   QString::fromStdString(copy.string())});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(run.out + run.err, "");
  EXPECT_EQ(fs::read_symlink(copy / "Contents/link"), "MacOS/run");
  for (const char* name : {"Contents/MacOS/run", "Contents/MacOS"}) {
    struct stat st {};
    ASSERT_EQ(::lstat((copy / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, std::string(name).ends_with("run") ? 0755u : 0750u) << name;
    EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000) << name;
    EXPECT_EQ(st.st_mtim.tv_nsec, 123'456'789) << name;
  }
  EXPECT_EQ(testing::fileContents(copy / "Contents/MacOS/run"), "#!/bin/sh\n");

  // A link at the source is refused, never followed.
  fs::create_symlink(source, fs::path(folder_.path().toStdString()) / "linked");
  const fs::path refusedCopy = fs::path(folder_.path().toStdString()) / "refused";
  const auto refused = testing::runMacTool(
      home(), "/usr/bin/ditto",
      {folder_.path() + "/linked", QString::fromStdString(refusedCopy.string())});
  EXPECT_EQ(refused.exit, 1);
  EXPECT_EQ(refused.err, "ditto: " + folder_.path().toStdString() + "/linked: is a symbolic link\n");
  EXPECT_FALSE(fs::exists(refusedCopy));
}

TEST_F(PublicUpdateToolsTest, AHangingDittoEndsWithTheClock) {
  const auto fault = platform::sim::runCommand(
      {"fault", "add", "program:ditto", "--hang", "--count", "1", "--home", home(), "--quiet"});
  ASSERT_EQ(fault.exit, 0) << fault.err;
  testing::ScopedHome scoped(home());
  testing::HangingToolClock clock("ditto", std::chrono::seconds(200));
  const auto result = PublicUpdateProcess::status("/usr/bin/ditto", {home() + "/a", home() + "/b"}, 120, clock);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), PublicUpdateFailure(PublicUpdateError::installation));
  EXPECT_EQ(clock.moves(), 1);
}

}  // namespace
}  // namespace tw
