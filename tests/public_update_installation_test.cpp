// The public installation's locations, operation folders and file
// identities, then the preparation and the installer's launch against
// maker-signed copies of the installation tree on a simulated Mac.

#include "update/public_update_installation.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "bundle/app_update_gate.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/sim/security/sim_code_signing.hpp"
#include "tests/public_update_fixture.hpp"
#include "tests/release_bundle.hpp"
#include "tests/simulated_mac.hpp"
#include "update/personal_update_stage.hpp"
#include "update/testing_public_update_failure.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Installation = PublicUpdateInstallation;
using Identity = Installation::ExecutableIdentity;
constexpr auto verification = PublicUpdateError::verification;

fs::perms modeOf(const fs::path& path) { return fs::symlink_status(path).permissions(); }

TEST_F(PublicUpdatePlaces, FixedLocations) {
  EXPECT_EQ(Installation::target(), fs::canonical(apps()) / "Tarnwick.app");
  EXPECT_EQ(Installation::base(), home() / "Library/Caches/com.vesk.Quorvane/public-updates");
  EXPECT_EQ(Installation::result(), home() / "Library/Application Support/Quorvane/public-update-result.json");
}

TEST_F(PublicUpdatePlaces, CheckDirectory) {
  const fs::path root = fs::canonical(home());
  for (const auto& [name, mode] : std::vector<std::pair<std::string, fs::perms>>{
           {"private", fs::perms(0700)}, {"open", fs::perms(0755)}, {"sticky", fs::perms(01700)}, {"real", fs::perms(0755)}}) {
    fs::create_directory(root / name);
    fs::permissions(root / name, mode);
  }
  fs::create_directory(root / "real/inner");
  fs::permissions(root / "real/inner", fs::perms(0700));
  fs::create_directory_symlink(root / "real", root / "through");
  fs::create_directory_symlink(root / "private", root / "linked");
  std::ofstream(root / "file") << "x";

  struct Row {
    std::string path;
    bool isPrivate;
    bool passes;
  };
  for (const auto& row : std::vector<Row>{
           {"private", true, true},
           {"private/../private/", true, true},
           {"open", true, false},
           {"open", false, true},
           // Set-id and sticky bits are no permission bits.
           {"sticky", true, true},
           {"linked", false, false},
           {"through/inner", true, false},
           {"file", false, false},
           {"missing", false, false},
       }) {
    const auto checked = Installation::checkDirectory(root / row.path, row.isPrivate);
    if (row.passes) {
      EXPECT_TRUE(checked) << row.path;
    } else {
      EXPECT_TRUE(failsWith(checked, verification)) << row.path;
    }
  }
}

TEST_F(PublicUpdatePlaces, ExecutableIdentityNoticesEveryChange) {
  const fs::path file = home() / "program";
  std::ofstream(file) << "program";
  const auto first = Identity::read(file);
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(first->device, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(first->inode, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(first->size, 7);
  EXPECT_EQ(Identity::read(file).value(), *first);

  // Only the modification time moves; the status change follows it.
  const timespec times[2] = {{0, UTIME_OMIT}, {first->modified - 10, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  const auto touched = Identity::read(file).value();
  EXPECT_NE(touched, *first);
  EXPECT_EQ(touched.nanoseconds, 5);

  // The same bytes under another inode.
  std::ofstream(home() / "other") << "program";
  fs::rename(home() / "other", file);
  EXPECT_NE(Identity::read(file).value().inode, first->inode);

  fs::create_hard_link(file, home() / "second");
  EXPECT_TRUE(failsWith(Identity::read(file), verification));
  fs::remove(home() / "second");
  fs::create_symlink(file, home() / "link");
  for (const fs::path& refused : {home() / "link", home(), home() / "missing"}) {
    EXPECT_TRUE(failsWith(Identity::read(refused), verification)) << refused;
  }
  EXPECT_TRUE(Identity::read(file));
}

TEST_F(PublicUpdatePlaces, MakeOperation) {
  const auto first = Installation::makeOperation();
  const auto second = Installation::makeOperation();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first->path, second->path);
  EXPECT_TRUE(first->hold.holds());
  for (const auto& operation : {first->path, second->path}) {
    EXPECT_EQ(operation.parent_path(), Installation::base());
    EXPECT_TRUE(std::regex_match(operation.filename().string(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(modeOf(operation), fs::perms(0700));
  }
  EXPECT_EQ(modeOf(Installation::base()), fs::perms(0700));
  const auto entries = [] { return std::distance(fs::directory_iterator(Installation::base()), {}); };

  // An open folder stays open and refuses: its mode is the user's doing.
  fs::permissions(Installation::base(), fs::perms(0755));
  EXPECT_TRUE(failsWith(Installation::makeOperation(), verification));
  EXPECT_EQ(modeOf(Installation::base()), fs::perms(0755));
  EXPECT_EQ(entries(), 2);

  // A private folder reached through a link.
  fs::permissions(Installation::base(), fs::perms(0700));
  fs::rename(Installation::base(), home() / "elsewhere");
  fs::create_directory_symlink(home() / "elsewhere", Installation::base());
  EXPECT_TRUE(failsWith(Installation::makeOperation(), verification));
  EXPECT_EQ(std::distance(fs::directory_iterator(home() / "elsewhere"), {}), 2);
}

// A sweep takes an operation folder that no process holds any more, with
// all it holds, and leaves one still held, one a stager still unpacks into
// and anything that is no operation folder. While an update holds the gate
// it takes nothing. A hold let go is a holder ended: the system drops a
// process's holds as it ends, however it ends.
TEST_F(PublicUpdatePlaces, ASweepTakesWhatNoProcessHolds) {
  const auto leftBehind = [] {
    const fs::path operation = Installation::makeOperation().value().path;
    const fs::path bundle = operation / "candidate/Tarnwick.app";
    fs::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/MacOS/Tarnwick") << "program";
    fs::create_directory_symlink(Installation::base(), bundle / "Contents/out");
    return operation;
  };
  const fs::path ended = leftBehind();
  auto running = Installation::makeOperation().value();
  const fs::path staging = leftBehind();
  auto stager = PublicUpdateHold::take(staging / "candidate");
  ASSERT_TRUE(stager);
  std::string lowerCase = ended.filename().string();
  std::transform(lowerCase.begin(), lowerCase.end(), lowerCase.begin(), ::tolower);
  const std::vector<fs::path> others = {Installation::base() / "notes", Installation::base() / lowerCase};
  for (const auto& other : others) fs::create_directories(other / "inner");
  const auto exists = [](const fs::path& path) { return fs::exists(fs::symlink_status(path)); };

  const fs::path gate = AppUpdateGate::directory(std::string(Installation::rootIdentifier));
  ASSERT_TRUE(AppUpdateGate::begin(gate, ::getpid()));
  Installation::sweep();
  EXPECT_TRUE(exists(ended)) << "an update holds the gate";
  ASSERT_TRUE(AppUpdateGate::end(gate, ::getpid()));

  Installation::sweep();
  EXPECT_FALSE(exists(ended));
  EXPECT_TRUE(exists(running.path));
  EXPECT_TRUE(exists(staging / "candidate/Tarnwick.app/Contents/MacOS/Tarnwick"));

  running.hold = {};
  stager.reset();
  Installation::sweep();
  EXPECT_FALSE(exists(running.path));
  EXPECT_FALSE(exists(staging));
  for (const auto& other : others) EXPECT_TRUE(exists(other / "inner")) << other;
}

// Waits until `file` appears in its folder, watching the folder rather
// than looking again and again; false after `limitMs`.
bool waitForFile(const fs::path& file, int limitMs = realTimeLimit(10'000)) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  ::inotify_add_watch(watch, file.parent_path().c_str(), IN_MOVED_TO | IN_CREATE);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{watch, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (::poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) == 1) {
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
  }
  ::close(watch);
  return fs::exists(file);
}

// The recorder's lines starting with `kind` and a space, without them.
std::vector<std::string> recorded(const std::string& record, const std::string& kind) {
  std::vector<std::string> values;
  std::istringstream lines(record);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(kind + " ", 0) == 0) values.push_back(line.substr(kind.size() + 1));
  }
  return values;
}

// Runs `clean` on the loop until it is done.
bool cleanUp(const fs::path& operation, const PublicUpdateTransaction::Identity& identity) {
  auto done = std::make_shared<bool>(false);
  [](fs::path folder, PublicUpdateTransaction::Identity noted, std::shared_ptr<bool> into) -> QCoro::Task<> {
    co_await Installation::clean(std::move(folder), noted);
    *into = true;
  }(operation, identity, done);
  return spinUntil([done] { return *done; });
}

TEST_F(PublicUpdatePreparation, PlacesTheCandidateBesideACheckedCopy) {
  ASSERT_EQ(current(), Installation::target());
  const auto prepared = prepare(current());
  ASSERT_TRUE(prepared) << prepared.error().index();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(operation_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Tarnwick.app", "candidate", "installer.app"}));
  EXPECT_TRUE(fs::is_empty(operation_ / "candidate"));
  EXPECT_EQ(PublicUpdateVerification::build(operation_ / "Tarnwick.app").value(), 42);
  EXPECT_EQ(PublicUpdateVerification::build(operation_ / "installer.app").value(), 41);
  EXPECT_EQ(prepared->operation, operation_);
  EXPECT_EQ(prepared->executable, operation_ / "installer.app/Contents/MacOS/Tarnwick");
  EXPECT_EQ(prepared->expected, 41);
  EXPECT_EQ(prepared->release.build, 42);
  EXPECT_EQ(prepared->identity, Identity::read(prepared->executable).value());
}

TEST_F(PublicUpdatePreparation, LaunchStartsTheInstallerOnItsOwn) {
  const auto prepared = prepare(current());
  ASSERT_TRUE(prepared);
  auto installer = Installation::launch(*prepared);
  ASSERT_TRUE(installer);
  const fs::path record = prepared->executable.string() + ".record";
  ASSERT_TRUE(waitForFile(record));
  const std::string lines = fileContents(record);
  EXPECT_EQ(recorded(lines, "arg"),
            (std::vector<std::string>{prepared->executable.string(), "--install-public-update", operation_.string(),
                                      "41", "42", "2.3.0", "14.2"}));
  EXPECT_EQ(recorded(lines, "env"), PersonalUpdateStage::environmentEntries());
  EXPECT_EQ(recorded(lines, "fd"), (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
  EXPECT_EQ(recorded(lines, "session"), std::vector<std::string>{"own"});
  EXPECT_EQ(::getsid(installer->pid()), installer->pid());

  EXPECT_EQ(installer->exitStatus(), std::nullopt);
  ASSERT_EQ(::kill(installer->pid(), SIGTERM), 0);
  EXPECT_EQ(installer->exitStatus(realTimeLimit(10'000)), 128 + SIGTERM);
  EXPECT_EQ(installer->exitStatus(), 128 + SIGTERM);
}

TEST_F(PublicUpdatePreparation, TheInstallerOutlivesTheProcessThatLaunchedIt) {
  const auto prepared = prepare(current());
  ASSERT_TRUE(prepared);
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  // A launching process of its own, which ends as soon as it has launched.
  const pid_t launcher = ::fork();
  ASSERT_GE(launcher, 0);
  if (launcher == 0) {
    const auto installer = Installation::launch(*prepared);
    const pid_t pid = installer ? installer->pid() : -1;
    (void)!::write(pipe[1], &pid, sizeof pid);
    ::_exit(installer ? 0 : 1);
  }
  ::close(pipe[1]);
  pid_t installer = -1;
  ASSERT_EQ(::read(pipe[0], &installer, sizeof installer), static_cast<ssize_t>(sizeof installer));
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(launcher, &status, 0), launcher);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(installer, 0);

  ASSERT_TRUE(waitForFile(prepared->executable.string() + ".record"));
  EXPECT_FALSE(waitForExit(installer, 0));
  EXPECT_EQ(::getsid(installer), installer);
  ASSERT_EQ(::kill(installer, SIGTERM), 0);
  EXPECT_TRUE(waitForExit(installer, realTimeLimit(10'000)));
}

TEST_F(PublicUpdatePreparation, LaunchRefusesAnInstallerTouchedSinceItsCheck) {
  const auto prepared = prepare(current());
  ASSERT_TRUE(prepared);
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ASSERT_EQ(::utimensat(AT_FDCWD, prepared->executable.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(failsWith(Installation::launch(*prepared), verification));
  // The launch is refused before anything starts, so nothing can record.
  EXPECT_FALSE(fs::exists(prepared->executable.string() + ".record"));
}

TEST_F(PublicUpdatePreparation, OnlyTheInstalledCopyUpdatesItself) {
  const fs::path downloads = home() / "Downloads";
  fs::create_directories(downloads);
  fs::copy(current(), downloads / "Tarnwick.app", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto before = treeSnapshot(operation_);
  EXPECT_TRUE(failsWith(prepare(downloads / "Tarnwick.app"), PublicUpdateError::location));
  EXPECT_EQ(treeSnapshot(operation_), before);
}

TEST_F(PublicUpdatePreparation, ARefusedCandidateIsNotMoved) {
  // One byte of a signed file changed after signing.
  std::ofstream(candidate_ / "Contents/Resources/PublicUpdates.json", std::ios::app) << " ";
  const auto tampered = treeSnapshot(operation_);
  EXPECT_TRUE(failsWith(prepare(current()), verification));
  EXPECT_EQ(treeSnapshot(operation_), tampered);

  // The installed build again is no update.
  fs::remove_all(operation_ / "candidate");
  candidate_ = stage("41");
  const auto same = treeSnapshot(operation_);
  EXPECT_TRUE(failsWith(prepare(current()), verification));
  EXPECT_EQ(treeSnapshot(operation_), same);
}

TEST_F(PublicUpdatePreparation, AnInstallerCopyOneByteOffFailsAndStaysUntilCleaned) {
  // Signed again as the maker, so that only the comparison of the two
  // executables can tell.
  const std::string macHome = home().string();
  const fs::path entitlements = home() / "main.entitlements.plist";
  std::ofstream(entitlements) << platform::encodeXmlPropertyList(makerEntitlements(releaseRoles().back())).value();
  preparation_.copy = [macHome, entitlements](const fs::path& source,
                                           const fs::path& destination) -> PublicUpdateResult<void> {
    if (auto copied = PublicUpdateTransaction::copyBundle(source, destination); !copied) return copied;
    const fs::path executable = destination / "Contents/MacOS/Tarnwick";
    std::string bytes = fileContents(executable);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    std::ofstream(executable, std::ios::trunc | std::ios::binary) << bytes;
    std::vector<std::string> words = {"bundle", "sign", destination.string(), "--identifier", "com.vesk.Quorvane",
                                      "--home", macHome, "--quiet", "--entitlements", entitlements.string()};
    const auto key = ReleaseBundle::makerKey();
    words.insert(words.end(), key.begin(), key.end());
    EXPECT_EQ(platform::sim::runCommand(words).exit, 0);
    EXPECT_TRUE(PublicUpdateVerification::bundle(destination, PublicUpdateVerification::policy));
    return {};
  };
  const auto identity = PublicUpdateTransaction::Identity::read(operation_).value();
  EXPECT_TRUE(failsWith(prepare(current()), verification));
  EXPECT_TRUE(fs::exists(operation_ / "Tarnwick.app"));
  EXPECT_TRUE(fs::exists(operation_ / "installer.app"));

  // Another folder at the same path is not the one noted.
  fs::rename(operation_, home() / "noted");
  fs::create_directory(operation_);
  ASSERT_TRUE(cleanUp(operation_, identity));
  EXPECT_TRUE(fs::exists(operation_));
  fs::remove(operation_);
  fs::rename(home() / "noted", operation_);
  ASSERT_TRUE(cleanUp(operation_, identity));
  EXPECT_FALSE(fs::exists(operation_));
}

TEST_F(PublicUpdatePreparation, ACancellationStopsAtTheNextCheck) {
  platform::CancellationToken token;
  preparation_.stopped = Installation::stopFlag(token);
  preparation_.copy = [token](const fs::path& source, const fs::path& destination) {
    auto copied = PublicUpdateTransaction::copyBundle(source, destination);
    token.cancel();
    return copied;
  };
  std::vector<fs::path> touched;
  preparation_.context.touching = [&touched](const fs::path& path) { touched.push_back(path); };
  const auto prepared = prepare(current());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), PublicUpdateFailure(UpdateTaskCancelled{}));
  // The installer copy was made and nothing looked at it afterwards.
  EXPECT_TRUE(fs::exists(operation_ / "installer.app"));
  for (const auto& path : touched) {
    EXPECT_EQ(path.string().find((operation_ / "installer.app").string()), std::string::npos) << path;
  }

  // A token already stopped: nothing happens at all.
  fs::remove_all(operation_ / "installer.app");
  fs::rename(operation_ / "Tarnwick.app", candidate_);
  const auto before = treeSnapshot(operation_);
  EXPECT_EQ(prepare(current()).error(), PublicUpdateFailure(UpdateTaskCancelled{}));
  EXPECT_EQ(treeSnapshot(operation_), before);
}

}  // namespace
}  // namespace tw::testing
