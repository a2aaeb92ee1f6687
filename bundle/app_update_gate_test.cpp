#include "bundle/app_update_gate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include <QTemporaryDir>

#include "base/hexadecimal.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Failure = AppUpdateGate::Failure;

// A child process that lives until it is stopped; optionally of another user.
class Child {
 public:
  explicit Child(std::optional<uid_t> user = std::nullopt) {
    int release[2];
    int ready[2];
    EXPECT_EQ(::pipe(release), 0);
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(release[1]);
      ::close(ready[0]);
      if (user && (::setresgid(*user, *user, *user) != 0 || ::setresuid(*user, *user, *user) != 0)) ::_exit(1);
      ::close(ready[1]);  // tells the parent that the child is what it should be
      char byte;
      while (::read(release[0], &byte, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(release[0]);
    ::close(ready[1]);
    char byte;
    while (::read(ready[0], &byte, 1) < 0) {
    }
    ::close(ready[0]);
    release_ = release[1];
  }
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  void stop() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    int status;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

pid_t exitedPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status;
  ::waitpid(pid, &status, 0);
  return pid;
}

bool isFailure(const Expected<void, AppUpdateGate::Error>& result, Failure failure) {
  if (result) return false;
  const auto* kind = std::get_if<Failure>(&result.error());
  return kind && *kind == failure;
}

class AppUpdateGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHome_ = qgetenv("HOME");
    qputenv("HOME", home_.path().toUtf8());
    gate_ = AppUpdateGate::directory("com.vesk.Quorvane");
  }
  void TearDown() override { qputenv("HOME", savedHome_); }

  fs::path home() const { return home_.path().toStdString(); }
  fs::path lockFile() const { return gate_.parent_path() / "app-update.lock"; }

  // An installed release application whose gate is `gate_`.
  fs::path releaseApp() const {
    const auto app = home() / "Applications/Tarnwick.app";
    fs::create_directories(app / "Contents");
    std::ofstream(app / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>com.vesk.Quorvane</string>"
           "<key>CFBundleExecutable</key><string>Tarnwick</string>"
           "<key>QuorvaneBuildConfiguration</key><string>release</string></dict></plist>";
    return app;
  }

  QTemporaryDir home_;
  QByteArray savedHome_;
  fs::path gate_;
};

TEST_F(AppUpdateGateTest, BeginRefusesProcessesThatCannotOwnTheGate) {
  EXPECT_TRUE(isFailure(AppUpdateGate::begin(gate_, 0), Failure::invalid));
  EXPECT_TRUE(isFailure(AppUpdateGate::begin(gate_, 1), Failure::invalid));
  EXPECT_TRUE(isFailure(AppUpdateGate::begin(gate_, exitedPid()), Failure::invalid));
  if (::geteuid() == 0) {
    Child stranger(65534);
    EXPECT_TRUE(isFailure(AppUpdateGate::begin(gate_, stranger.pid()), Failure::invalid));
  }
  EXPECT_FALSE(fs::exists(gate_));
}

TEST_F(AppUpdateGateTest, HeldGateLifecycle) {
  const auto app = releaseApp();
  Child owner;
  ASSERT_TRUE(AppUpdateGate::begin(gate_, owner.pid()));

  struct stat st {};
  ASSERT_EQ(::lstat(gate_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  const auto record = AppUpdateGate::owner(gate_);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, owner.pid());
  EXPECT_EQ(record->uid, ::geteuid());
  EXPECT_GT(record->started, 0u);
  EXPECT_EQ(*record, *AppUpdateGate::Owner::current(owner.pid()));

  EXPECT_TRUE(AppUpdateGate::active(gate_, false));
  EXPECT_FALSE(AppUpdateGate::active(gate_, true));
  EXPECT_FALSE(AppUpdateGate::blocked(app));

  Child other;
  EXPECT_TRUE(isFailure(AppUpdateGate::begin(gate_, other.pid()), Failure::busy));
  EXPECT_TRUE(isFailure(AppUpdateGate::change(gate_, other.pid(), true), Failure::invalid));
  EXPECT_TRUE(isFailure(AppUpdateGate::end(gate_, other.pid()), Failure::invalid));

  ASSERT_TRUE(AppUpdateGate::change(gate_, owner.pid(), true));
  EXPECT_TRUE(AppUpdateGate::active(gate_, true));
  EXPECT_TRUE(AppUpdateGate::blocked(app));
  ASSERT_TRUE(AppUpdateGate::change(gate_, owner.pid(), false));
  EXPECT_FALSE(AppUpdateGate::blocked(app));
  EXPECT_TRUE(AppUpdateGate::change(gate_, owner.pid(), false));  // nothing to remove

  ASSERT_TRUE(AppUpdateGate::change(gate_, owner.pid(), true));
  ASSERT_TRUE(AppUpdateGate::end(gate_, owner.pid()));
  EXPECT_FALSE(fs::exists(gate_));
  // Temporary files lie beside the gate and never survive a write.
  for (const auto& entry : fs::directory_iterator(gate_.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "app-update.lock");
  }
}

TEST_F(AppUpdateGateTest, DeadOwnerLeavesAStaleGateThatTheNextBeginClears) {
  const auto app = releaseApp();
  auto owner = std::make_unique<Child>();
  ASSERT_TRUE(AppUpdateGate::begin(gate_, owner->pid()));
  ASSERT_TRUE(AppUpdateGate::change(gate_, owner->pid(), true));
  EXPECT_TRUE(AppUpdateGate::blocked(app));
  owner.reset();
  EXPECT_FALSE(AppUpdateGate::blocked(app));
  EXPECT_FALSE(AppUpdateGate::active(gate_, false));

  Child next;
  ASSERT_TRUE(AppUpdateGate::begin(gate_, next.pid()));
  EXPECT_EQ(AppUpdateGate::owner(gate_)->pid, next.pid());
  EXPECT_FALSE(fs::exists(gate_ / "draining"));
}

TEST_F(AppUpdateGateTest, OwnerIsRecognisedByBootAndStartTicksAcrossAWallClockStep) {
  Child owner;
  ASSERT_TRUE(AppUpdateGate::begin(gate_, owner.pid()));
  auto record = *AppUpdateGate::owner(gate_);
  ASSERT_TRUE(record.bootID && record.startTicks);

  // As if the wall clock had been set back: the start seconds read now differ.
  auto shifted = record;
  shifted.started -= 3600;
  std::ofstream(gate_ / "owner.json", std::ios::trunc) << json::encode(shifted);
  EXPECT_TRUE(AppUpdateGate::active(gate_, false));

  // A record from a writer without ticks falls back to the start time.
  auto plain = shifted;
  plain.bootID.reset();
  plain.startTicks.reset();
  std::ofstream(gate_ / "owner.json", std::ios::trunc) << json::encode(plain);
  EXPECT_FALSE(AppUpdateGate::active(gate_, false));
  plain.started = record.started;
  std::ofstream(gate_ / "owner.json", std::ios::trunc) << json::encode(plain);
  EXPECT_TRUE(AppUpdateGate::active(gate_, false));

  // Another process of the same identifier (reuse) is not the owner.
  auto reused = record;
  *reused.startTicks += 1;
  std::ofstream(gate_ / "owner.json", std::ios::trunc) << json::encode(reused);
  EXPECT_FALSE(AppUpdateGate::active(gate_, false));
}

TEST_F(AppUpdateGateTest, GateWithoutOwnerIsBusyForSixtySeconds) {
  Child caller;
  fs::create_directories(gate_);
  ::chmod(gate_.c_str(), 0700);
  const auto age = [&](int seconds) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec -= seconds;
    const timespec times[2] = {now, now};
    ASSERT_EQ(::utimensat(AT_FDCWD, gate_.c_str(), times, 0), 0);
  };
  age(59);
  EXPECT_TRUE(isFailure(AppUpdateGate::begin(gate_, caller.pid()), Failure::busy));
  age(60);
  EXPECT_TRUE(AppUpdateGate::begin(gate_, caller.pid()));
}

TEST_F(AppUpdateGateTest, LockFileAndGateFolderRules) {
  Child caller;
  fs::create_directories(gate_.parent_path());
  std::ofstream(home() / "elsewhere").flush();
  fs::create_symlink(home() / "elsewhere", lockFile());
  EXPECT_TRUE(isFailure(AppUpdateGate::begin(gate_, caller.pid()), Failure::io));

  fs::remove(lockFile());
  std::ofstream(lockFile()).flush();
  ::chmod(lockFile().c_str(), 0644);
  EXPECT_TRUE(isFailure(AppUpdateGate::begin(gate_, caller.pid()), Failure::invalid));

  ::chmod(lockFile().c_str(), 0600);
  fs::create_directories(gate_);
  ::chmod(gate_.c_str(), 0755);
  EXPECT_TRUE(isFailure(AppUpdateGate::begin(gate_, caller.pid()), Failure::invalid));
}

TEST_F(AppUpdateGateTest, OversizedOrLinkedOwnerRecordCountsAsNoOwner) {
  Child owner;
  ASSERT_TRUE(AppUpdateGate::begin(gate_, owner.pid()));
  const std::string valid = json::encode(*AppUpdateGate::owner(gate_));

  std::ofstream(gate_ / "owner.json", std::ios::trunc) << valid << std::string(1025 - valid.size(), ' ');
  EXPECT_EQ(fs::file_size(gate_ / "owner.json"), 1025u);
  EXPECT_FALSE(AppUpdateGate::owner(gate_));
  std::ofstream(gate_ / "owner.json", std::ios::trunc) << valid << std::string(1024 - valid.size(), ' ');
  EXPECT_TRUE(AppUpdateGate::owner(gate_));

  std::ofstream(home() / "record.json") << valid;
  fs::remove(gate_ / "owner.json");
  fs::create_symlink(home() / "record.json", gate_ / "owner.json");
  EXPECT_FALSE(AppUpdateGate::owner(gate_));
  EXPECT_FALSE(AppUpdateGate::active(gate_, false));
}

TEST_F(AppUpdateGateTest, EndWithAForeignFileInsideFailsAfterRemovingItsOwnFiles) {
  Child owner;
  ASSERT_TRUE(AppUpdateGate::begin(gate_, owner.pid()));
  ASSERT_TRUE(AppUpdateGate::change(gate_, owner.pid(), true));
  std::ofstream(gate_ / "foreign").flush();
  EXPECT_TRUE(isFailure(AppUpdateGate::end(gate_, owner.pid()), Failure::io));
  EXPECT_FALSE(fs::exists(gate_ / "owner.json"));
  EXPECT_FALSE(fs::exists(gate_ / "draining"));
}

TEST(AppUpdateGatePaths, HelperRootAndRootID) {
  QTemporaryDir dir;
  const fs::path app = fs::path(dir.path().toStdString()) / "Tarnwick.app";
  const auto helper = app / "Contents/Helpers/Tarnwick Helper.app/Contents/MacOS/Tarnwick Helper";
  fs::create_directories(helper.parent_path());
  fs::create_directories(app / "Contents/MacOS");
  std::ofstream(app / "Contents/Helpers/x").flush();
  fs::create_symlink(app / "Contents/Helpers/x", fs::path(dir.path().toStdString()) / "link");

  using P = std::optional<fs::path>;
  EXPECT_EQ(AppUpdateGate::helperRoot(app / "Contents/Helpers/x"), P(app));
  EXPECT_EQ(AppUpdateGate::helperRoot(helper), P(app));
  EXPECT_EQ(AppUpdateGate::helperRoot(fs::path(dir.path().toStdString()) / "link"), P(app));
  EXPECT_EQ(AppUpdateGate::helperRoot(app / "Contents/MacOS/Tarnwick"), std::nullopt);
  EXPECT_EQ(AppUpdateGate::helperRoot(app / "Contents/Helpers/Other.app/Contents/MacOS/Other"), std::nullopt);

  const auto write = [&](const std::string& id, const std::string& executable) {
    std::ofstream(app / "Contents/Info.plist", std::ios::trunc)
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>" << id
        << "</string><key>CFBundleExecutable</key><string>" << executable << "</string></dict></plist>";
  };
  write("com.vesk.Quorvane", "Tarnwick");
  EXPECT_EQ(AppUpdateGate::rootID(app), std::optional<std::string>("com.vesk.Quorvane"));
  write("com.vesk.Quorvane", "Other");
  EXPECT_EQ(AppUpdateGate::rootID(app), std::nullopt);
  write("com.vesk.Quorvane/..", "Tarnwick");
  EXPECT_EQ(AppUpdateGate::rootID(app), std::nullopt);
  EXPECT_FALSE(AppUpdateGate::blocked(app));
}

TEST(Hexadecimal, EncodesLowerCaseHighNibbleFirst) {
  const uint8_t bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(Hexadecimal::encode(bytes), "00abff");
  EXPECT_EQ(Hexadecimal::encode(std::string_view()), "");
}

}  // namespace
}  // namespace tw
