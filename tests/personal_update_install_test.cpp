// The personal update's candidate check, operation folder, hand-off and
// install scripts against the simulated Mac: codesign as its persona, real
// signed copies of the build's installation tree, and bash running the
// bundle's own scripts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mac/services/property_list.hpp"
#include "platform/mac/services/tool.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "tests/hanging_tool_clock.hpp"
#include "tests/release_bundle.hpp"
#include "tests/simulated_mac.hpp"
#include "update/personal/personal_update_installation.hpp"
#include "update/personal/personal_update_verification.hpp"
#include "update/personal/testing_personal_update_failure.hpp"
#include "update/personal_update_stage.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Installation = PersonalUpdateInstallation;
using Verification = PersonalUpdateVerification;
using testing::failsWith;
using testing::ReleaseBundle;

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

PersonalUpdateRelease releaseOf(int64_t build) {
  PersonalUpdateRelease release;
  release.version.build = build;
  return release;
}

// The exit status the completion reports, waited for without a clock.
class Ended {
 public:
  Installation::Completion completion() {
    return [this](pid_t, int status) {
      const std::lock_guard lock(mutex_);
      status_ = status;
      changed_.notify_all();
    };
  }
  int wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return status_ >= 0; });
    return status_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int status_ = -1;
};

class PersonalUpdateInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mac_.initialized());
    ASSERT_EQ(target(), applications_ / "Tarnwick.app");
  }

  void sim(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }

  fs::path target() const { return platform::macPath(Installation::target).value(); }
  fs::path folder() const { return folder_.path().toStdString(); }

  // A small application bundle at build `build`, its program a copy of a
  // quiet program of this machine, so that reopening it starts nothing big.
  static void smallBundle(const fs::path& bundle, const std::string& build) {
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(bundle / "Contents/Resources");
    fs::copy_file("/usr/bin/true", bundle / "Contents/MacOS/Tarnwick", fs::copy_options::overwrite_existing);
    const platform::PropertyListValue info = {{"CFBundleIdentifier", "com.vesk.Quorvane"},
                                              {"CFBundleExecutable", "Tarnwick"},
                                              {"CFBundleVersion", build}};
    std::ofstream(bundle / "Contents/Info.plist") << platform::encodeXmlPropertyList(info).value();
  }

  // A release-like tree at `build` for the personal channel, signed by the
  // test anchor unless told otherwise.
  ReleaseBundle personalBundle(const std::string& name, const std::string& build,
                               const std::vector<std::string>& how = {"--anchor", "test-maker"}) {
    fs::create_directories(folder() / name);
    ReleaseBundle bundle(folder() / name, build);
    ReleaseBundle::setInfoText(bundle.path(), "QuorvaneDistribution", "personal");
    // The link the installed tree carries; a tree made without the built
    // updater lacks it.
    const fs::path link = bundle.path() / "Contents/Helpers/Tarnwick Updater";
    if (!fs::is_symlink(link)) fs::create_symlink("Tarnwick Updater.app/Contents/MacOS/Tarnwick Updater", link);
    EXPECT_TRUE(bundle.sign(mac_.home(), how));
    return bundle;
  }

  static fs::path madeFolder(const fs::path& path) {
    fs::create_directories(path);
    return path;
  }

  QTemporaryDir folder_;
  // The Mac's applications folder is one of the test's own, never the
  // build's installation tree.
  const fs::path applications_ = madeFolder(folder() / "Applications");
  testing::SimulatedMac mac_{{"--applications", applications_.string()}};
  testing::ScopedHome scoped_{mac_.home()};
};

TEST_F(PersonalUpdateInstallTest, TheRequirementIsTheWholeDesignatedLine) {
  const std::string line =
      R"(designated => identifier "com.vesk.Quorvane" and anchor apple generic and certificate leaf[subject.OU] = "K7W2P9X4QZ")";
  sim({"fault", "add", "program:codesign", "--count", "1", "--stderr",
       "Executable=/Applications/Tarnwick.app/Contents/MacOS/Tarnwick\n", "--stdout", line + "\n"});
  const auto read = Verification::requirement(folder());
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, line);

  for (const std::string output : {"designated => identifier \"com.vesk.Quorvane\" and cdhash H\"0011\"\n",
                                   "Executable=/Applications/Tarnwick.app/Contents/MacOS/Tarnwick\n"}) {
    sim({"fault", "add", "program:codesign", "--count", "1", "--stdout", output});
    EXPECT_TRUE(failsWith(Verification::requirement(folder()), PersonalUpdateError::verification)) << output;
  }
}

TEST_F(PersonalUpdateInstallTest, AHungCodesignFailsAtTheDeadline) {
  sim({"fault", "add", "program:codesign", "--hang"});
  testing::HangingToolClock clock("codesign", std::chrono::seconds(121));
  EXPECT_TRUE(failsWith(Verification::command("/usr/bin/codesign", {"-dr", "-", folder().string()}, clock),
                        PersonalUpdateError::verification));
  EXPECT_EQ(clock.moves(), 1);
}

TEST_F(PersonalUpdateInstallTest, SignedCandidatesPassOnlyUntouchedAndByTheSameMaker) {
  const auto current = personalBundle("current", "41");
  const auto candidate = personalBundle("candidate", "42");
  const auto readers = Verification::systemReaders();
  EXPECT_TRUE(Verification::candidate(candidate.path(), current.path(), releaseOf(42), readers));

  const auto untrusted = personalBundle("untrusted", "42", {"--untrusted-key", "stranger"});
  EXPECT_TRUE(failsWith(Verification::candidate(untrusted.path(), current.path(), releaseOf(42), readers),
                        PersonalUpdateError::verification));
  sim({"bundle", "tamper", (candidate.path() / "Contents/Info.plist").string()});
  EXPECT_TRUE(failsWith(Verification::candidate(candidate.path(), current.path(), releaseOf(42), readers),
                        PersonalUpdateError::verification));
}

TEST_F(PersonalUpdateInstallTest, EachOperationIsANewPrivateFolder) {
  const auto first = Installation::makeOperation();
  const auto second = Installation::makeOperation();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  for (const fs::path& operation : {*first, *second, first->parent_path()}) {
    struct stat st {};
    ASSERT_EQ(::lstat(operation.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u) << operation;
  }
  const std::string name = first->filename().string();
  EXPECT_EQ(name.size(), 36u);
  EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << name;

  // A caches folder reached through a link is refused.
  const fs::path caches = fs::path(mac_.home()) / "Library/Caches";
  fs::rename(caches, folder() / "Caches");
  fs::create_directory_symlink(folder() / "Caches", caches);
  EXPECT_TRUE(failsWith(Installation::makeOperation(), PersonalUpdateError::installation));
}

TEST_F(PersonalUpdateInstallTest, TheHandOffStartsBashOnTheRunningBundlesScripts) {
  const fs::path elsewhere = folder() / "Desktop/Tarnwick.app";
  const fs::path candidate = folder() / "staged/Tarnwick.app";
  smallBundle(elsewhere, "41");
  smallBundle(candidate, "42");
  const auto operation = Installation::makeOperation();
  ASSERT_TRUE(operation);
  EXPECT_TRUE(failsWith(Installation::handoff(*operation, candidate, elsewhere, releaseOf(42)),
                        PersonalUpdateError::location));
  EXPECT_TRUE(fs::exists(candidate));

  // Scripts that only tell what they were given.
  smallBundle(target(), "41");
  const fs::path seen = folder() / "seen";
  std::ofstream(target() / "Contents/Resources/RunPersonalUpdate.command")
      << "printf '%s\\n' \"$0\" \"$@\" > '" << seen.string() << "'\n"
      << "tr '\\000' '\\n' < /proc/$$/environ | grep -v '^PATH=' >> '" << seen.string() << "'\nexit 7\n";
  std::ofstream(target() / "Contents/Resources/Install.command") << "exit 0\n";

  Ended ended;
  {
    const auto started = Installation::handoff(*operation, candidate, target(), releaseOf(42), ended.completion());
    ASSERT_TRUE(started);
  }
  EXPECT_EQ(ended.wait(), 7);
  for (const char* item : {"Tarnwick.app", "Install.command", "RunPersonalUpdate.command"}) {
    EXPECT_TRUE(fs::exists(*operation / item)) << item;
  }
  EXPECT_FALSE(fs::exists(candidate));

  std::string expected = (*operation / "RunPersonalUpdate.command").string() + "\n" + operation->string() + "\n" +
                         mac_.home() + "/Library/Application Support/Quorvane/personal-update-result.json\n42\n";
  // bash puts sim-bin in front of PATH; every other entry is as given.
  for (const auto& [name, value] : PersonalUpdateStage::environment()) {
    if (name != "PATH") expected += name + "=" + value + "\n";
  }
  expected += "QUORVANE_UPDATE_EXPECTED_BUILD=41\nQUORVANE_UPDATE_TARGET_BUILD=42\n";
  EXPECT_EQ(contentsOf(seen), expected);
}

class PersonalUpdateScriptsTest : public PersonalUpdateInstallTest {
 protected:
  // The installed bundle at 41 with the build's own scripts, and an
  // operation folder holding the candidate at 42 and those scripts.
  void SetUp() override {
    PersonalUpdateInstallTest::SetUp();
    if (HasFatalFailure()) return;
    smallBundle(target(), "41");
    for (const char* script : {Installation::installScript, Installation::runScript}) {
      fs::copy_file(fs::path(platform::buildDirectory()) / "Tarnwick.app/Contents/Resources" / script,
                    target() / "Contents/Resources" / script, fs::copy_options::overwrite_existing);
    }
    smallBundle(folder() / "staged/Tarnwick.app", "42");
    std::ofstream(folder() / "staged/Tarnwick.app/Contents/Resources/new.txt") << "new";
    const auto operation = Installation::makeOperation();
    ASSERT_TRUE(operation);
    operation_ = *operation;
  }

  // Runs the scripts as the hand-off does, with `expected` as the build the
  // application says it found installed.
  int run(const std::string& expected) {
    const std::string result = (fs::path(mac_.home()) / "Library/Application Support/Quorvane" /
                                Installation::resultName).string();
    fs::rename(folder() / "staged/Tarnwick.app", operation_ / "Tarnwick.app");
    for (const char* script : {Installation::installScript, Installation::runScript}) {
      fs::copy_file(target() / "Contents/Resources" / script, operation_ / script);
    }
    std::vector<std::string> environment = PersonalUpdateStage::environmentEntries();
    environment.push_back("QUORVANE_UPDATE_EXPECTED_BUILD=" + expected);
    environment.push_back("QUORVANE_UPDATE_TARGET_BUILD=42");
    const auto pid = platform::spawnProgram(platform::tool("/bin/bash").value(),
                                            {(operation_ / Installation::runScript).string(), operation_.string(),
                                             result, "42"},
                                            environment, {});
    EXPECT_TRUE(pid);
    if (!pid) return -1;
    int status = 0;
    ::waitpid(*pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string result() const {
    return contentsOf(fs::path(mac_.home()) / "Library/Application Support/Quorvane" / Installation::resultName);
  }

  std::vector<json::Json> launches() const {
    const auto records = platform::sim::readRecords(platform::sim::SimHome(mac_.home()), "launches.jsonl");
    return records ? *records : std::vector<json::Json>{};
  }

  fs::path operation_;
};

TEST_F(PersonalUpdateScriptsTest, ReplaceTheApplicationAndReopenIt) {
  EXPECT_EQ(run("41"), 0);
  EXPECT_EQ(contentsOf(target() / "Contents/Resources/new.txt"), "new");
  EXPECT_NE(contentsOf(target() / "Contents/Info.plist").find("<string>42</string>"), std::string::npos);
  EXPECT_EQ(result(), R"({"schema":1,"success":true})");
  const auto opened = launches();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].value("via", std::string()), "open");
  EXPECT_EQ(opened[0].value("target", std::string()), "/Applications/Tarnwick.app");
  EXPECT_EQ(opened[0].value("activates", true), false);
  // Nothing of the swap is left beside the application.
  for (const auto& entry : fs::directory_iterator(target().parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".Quorvane-update-")) << entry.path();
  }
}

TEST_F(PersonalUpdateScriptsTest, AnotherInstalledBuildReplacesNothing) {
  EXPECT_NE(run("40"), 0);
  EXPECT_FALSE(fs::exists(target() / "Contents/Resources/new.txt"));
  EXPECT_EQ(result(), R"({"schema":1,"success":false})");
  EXPECT_TRUE(launches().empty());
}

}  // namespace
}  // namespace tw
