// The installer's install mode in this process: its shutdown rounds, the
// readiness wait and the whole install over maker-signed builds, with the
// outside tools and the blocking steps handed in so that every failure can
// be reached and no step waits in real time.

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bundle/app_update_gate.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "tests/public_update_fixture.hpp"
#include "update/testing_public_update_failure.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Installation = PublicUpdateInstallation;
using Installing = Installation::Installing;
using Nanoseconds = platform::Clock::Nanoseconds;
constexpr auto kInstallation = PublicUpdateError::installation;
constexpr auto kVerification = PublicUpdateError::verification;

// Outside tools that answer from a script: each listing takes the next
// answer queued for its pattern (the last one repeats), every tool run is
// noted and answered with the status queued for its program.
struct ScriptedTools {
  std::map<std::string, std::deque<PublicUpdateResult<std::vector<pid_t>>>> listings;
  std::map<std::string, std::deque<PublicUpdateProcess::Result>> answers;
  std::vector<std::string> runs;  // program and arguments, joined by spaces
  std::vector<std::string> listed;
  std::function<void(const std::string& run)> onRun;

  Installation::Tools tools() {
    Installation::Tools made;
    made.status = [this](const std::string& executable, const std::vector<std::string>& arguments, double) {
      std::string line = executable;
      for (const auto& argument : arguments) line += " " + argument;
      runs.push_back(line);
      if (onRun) onRun(line);
      auto& queued = answers[executable];
      if (queued.empty()) return PublicUpdateResult<PublicUpdateProcess::Result>(PublicUpdateProcess::Result{});
      const auto answer = queued.front();
      if (queued.size() > 1) queued.pop_front();
      return PublicUpdateResult<PublicUpdateProcess::Result>(answer);
    };
    made.matching = [this](const std::string& pattern) {
      listed.push_back(pattern);
      auto& queued = listings[pattern];
      if (queued.empty()) return PublicUpdateResult<std::vector<pid_t>>(std::vector<pid_t>{});
      const auto answer = queued.front();
      if (queued.size() > 1) queued.pop_front();
      return answer;
    };
    return made;
  }

  size_t count(const std::string& prefix) const {
    return std::count_if(runs.begin(), runs.end(), [&](const std::string& run) { return run.rfind(prefix, 0) == 0; });
  }
};

const std::string kApplications(Installation::applicationPattern);
const std::string kHelpers(Installation::helperPattern);

// The steps on their own, with scripted tools and a sleep that only counts.
class PublicUpdateInstallerSteps : public PublicUpdatePlaces {
 protected:
  void SetUp() override {
    PublicUpdatePlaces::SetUp();
    installing_ = Installing::standard();
    installing_.target = fs::canonical(apps()) / "Tarnwick.app";
    installing_.clock = &clock_;
    installing_.sleep = [this](Nanoseconds span) {
      slept_.push_back(span);
      clock_.advance(span);
    };
    installing_.tools = scripted_.tools();
  }

  std::string program(const std::string& inBundle) const { return (installing_.target / inBundle).string(); }

  platform::ManualClock clock_{1'800'000'000s, 1000s};
  Installing installing_;
  ScriptedTools scripted_;
  std::vector<Nanoseconds> slept_;
};

TEST_F(PublicUpdateInstallerSteps, ThePatternsAreTheDocumentedTexts) {
  EXPECT_EQ(Installation::applicationPattern,
            "^/Applications/Tarnwick\\.app/Contents/(MacOS/(Quorvane|Tarnwick)|Library/LoginItems/Tarnwick "
            "(Background|Login)\\.app/Contents/MacOS/Tarnwick (Background|Login))([[:space:]]|$)");
  EXPECT_EQ(Installation::helperPattern,
            "^/Applications/Tarnwick\\.app/Contents/Helpers/(QuorvaneHelper|Tarnwick Helper|Tarnwick "
            "Updater)([[:space:]]|$)");
  EXPECT_EQ(Installation::terminationPattern,
            "^/Applications/Tarnwick\\.app/Contents/Helpers/((QuorvaneHelper|Tarnwick Helper) --serve-reads|Tarnwick "
            "Updater stage)$");
}

TEST_F(PublicUpdateInstallerSteps, QuitAsksUntilNothingRuns) {
  scripted_.listings[kApplications] = {std::vector<pid_t>{700, 701}, std::vector<pid_t>{701}, std::vector<pid_t>{}};
  // A failed "--quit" changes nothing: only what still runs counts.
  scripted_.answers[program("Contents/MacOS/Tarnwick")] = {{"no", 1}};
  EXPECT_TRUE(Installation::quit(installing_));
  EXPECT_EQ(scripted_.runs, std::vector<std::string>(2, program("Contents/MacOS/Tarnwick") + " --quit"));
  EXPECT_EQ(slept_, std::vector<Nanoseconds>(2, 500ms));

  scripted_ = {};
  slept_.clear();
  scripted_.listings[kApplications] = {std::vector<pid_t>{700}};
  installing_.tools = scripted_.tools();
  EXPECT_TRUE(failsWith(Installation::quit(installing_), kInstallation));
  EXPECT_EQ(scripted_.runs.size(), 40u);
  EXPECT_EQ(slept_.size(), 40u);

  scripted_.listings[kApplications] = {Unexpected{PublicUpdateFailure(kVerification)}};
  EXPECT_TRUE(failsWith(Installation::quit(installing_), kVerification));
}

TEST_F(PublicUpdateInstallerSteps, DrainLocksThenAsksTheLongLivedChildrenToEnd) {
  const std::string helper = program("Contents/Helpers/Tarnwick Helper");
  const std::string lock = helper + " --update-lock drain " + std::to_string(installing_.pid);
  const std::string pkill = "/usr/bin/pkill -TERM -f " + std::string(Installation::terminationPattern);
  scripted_.listings[kHelpers] = {std::vector<pid_t>{900}, std::vector<pid_t>{}};
  EXPECT_TRUE(Installation::drain(installing_));
  EXPECT_EQ(scripted_.runs, (std::vector<std::string>{lock, pkill, pkill}));
  EXPECT_EQ(slept_, std::vector<Nanoseconds>{100ms});

  struct Row {
    const char* name;
    int lockStatus;
    int pkillStatus;
    std::vector<pid_t> helpers;
    PublicUpdateError error;
    size_t pkills;
  };
  for (const Row& row : std::vector<Row>{
           {"the update lock refused", 1, 0, {}, kInstallation, 0},
           {"pkill could not read the pattern", 0, 2, {}, kVerification, 1},
           {"pkill failed otherwise", 0, 3, {}, kVerification, 1},
           {"a helper that never ends", 0, 1, {900}, kInstallation, 100},
       }) {
    scripted_ = {};
    scripted_.answers[helper] = {{"", row.lockStatus}};
    scripted_.answers["/usr/bin/pkill"] = {{"", row.pkillStatus}};
    scripted_.listings[kHelpers] = {row.helpers};
    installing_.tools = scripted_.tools();
    EXPECT_TRUE(failsWith(Installation::drain(installing_), row.error)) << row.name;
    EXPECT_EQ(scripted_.count("/usr/bin/pkill"), row.pkills) << row.name;
  }
}

// The helper's own update lock, as the drain reaches it in the installed tree.
TEST_F(PublicUpdateInstallerSteps, DrainThroughTheInstalledHelper) {
  if (kSanitized) GTEST_SKIP() << "the installed tree of a sanitized build is no release";
  ReleaseBundle installed(fs::canonical(apps()), "41");
  Installing real = Installing::standard();
  real.sleep = installing_.sleep;
  ASSERT_EQ(real.target, installed.path());

  // Nobody holds the gate: the helper refuses, and so does the drain.
  EXPECT_TRUE(failsWith(Installation::drain(real), kInstallation));
  EXPECT_FALSE(AppUpdateGate::active(real.gate, true));

  ASSERT_TRUE(AppUpdateGate::begin(real.gate, real.pid));
  EXPECT_TRUE(Installation::drain(real));
  EXPECT_TRUE(AppUpdateGate::active(real.gate, true));
  EXPECT_TRUE(slept_.empty());
  EXPECT_TRUE(AppUpdateGate::end(real.gate, real.pid));
}

TEST_F(PublicUpdateInstallerSteps, ReadinessWaitsForTheNewBuildStartedSinceTheRelaunch) {
  ASSERT_TRUE(AppUpdateGate::begin(installing_.gate, installing_.pid));
  ASSERT_TRUE(AppUpdateGate::change(installing_.gate, installing_.pid, true));
  const auto self = AppUpdateGate::Owner::current(installing_.pid).value();
  // The relaunch is noted no later than this process started.
  clock_.setWall(std::chrono::seconds(self.started));
  const std::string status = program("Contents/MacOS/Tarnwick");
  const std::string answer = R"({"pid":)" + std::to_string(installing_.pid) + R"(,"version":"42"})";
  std::vector<bool> drainingAtOpen;
  scripted_.onRun = [&](const std::string& run) {
    if (run.rfind("/usr/bin/open", 0) == 0) drainingAtOpen.push_back(AppUpdateGate::active(installing_.gate, true));
  };
  // Not answering, then the old build, then the new one.
  scripted_.answers[status] = {{"", 1}, {R"({"pid":)" + std::to_string(installing_.pid) + R"(,"version":"41"})", 0},
                               {answer, 0}};
  scripted_.listings[kApplications] = {std::vector<pid_t>{installing_.pid}};
  installing_.tools = scripted_.tools();
  EXPECT_TRUE(Installation::ready(installing_, 42));
  EXPECT_EQ(scripted_.runs.front(), "/usr/bin/open -g " + installing_.target.string());
  EXPECT_EQ(drainingAtOpen, std::vector<bool>{false});
  EXPECT_EQ(scripted_.count(status + " --runtime-status"), 3u);
  EXPECT_EQ(slept_, std::vector<Nanoseconds>(2, 200ms));

  // An answer from a process that started before the relaunch never counts.
  slept_.clear();
  clock_.setWall(std::chrono::seconds(self.started + 1));
  scripted_.answers[status] = {{answer, 0}};
  EXPECT_TRUE(failsWith(Installation::ready(installing_, 42), kInstallation));
  EXPECT_EQ(slept_.size(), 10u);

  scripted_.answers["/usr/bin/open"] = {{"The application cannot be opened.", 1}};
  EXPECT_TRUE(failsWith(Installation::ready(installing_, 42), kInstallation));
  EXPECT_TRUE(AppUpdateGate::end(installing_.gate, installing_.pid));
  // Without the gate its draining flag cannot be cleared.
  EXPECT_FALSE(Installation::ready(installing_, 42));
}

TEST_F(PublicUpdateInstallerSteps, TheFinishedNotificationGoesOutOnTheMacsBus) {
  TestApplication app;
  platform::DistributedCenter center(platform::notificationBusFolder().value());
  std::vector<platform::DistributedNotification> seen;
  ASSERT_TRUE(center.observe("com.vesk.Quorvane.publicUpdateFinished",
                             [&seen](const platform::DistributedNotification& notification) { seen.push_back(notification); }));
  installing_.announce();
  ASSERT_TRUE(spinUntil([&seen] { return !seen.empty(); }));
  EXPECT_EQ(seen.front().object, std::nullopt);
  EXPECT_EQ(seen.front().userInfo, json::Json::object());
}

TEST_F(PublicUpdateInstallerSteps, SleepOnTheClockEndsWithAnAdvance) {
  platform::ManualClock clock;
  std::atomic<bool> done = false;
  std::thread sleeper([&] {
    Installation::sleepOn(clock, 60s);
    done = true;
  });
  while (!done) {
    clock.advance(1s);
    std::this_thread::yield();
  }
  sleeper.join();
  EXPECT_GE(clock.uptime(), 60s);
}

// An installer prepared from the installed build 41 for the staged build 42,
// with the shutdown and readiness steps handed in.
class PublicUpdateInstallerRun : public PublicUpdatePreparation {
 protected:
  void SetUp() override {
    PublicUpdatePreparation::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(prepare(current()));
    installing_ = Installing::standard();
    installing_.context = context_;
    installing_.bundle = operation_ / "installer.app";
    installing_.sleep = [](Nanoseconds) {};
    installing_.tools = scripted_.tools();
    installing_.quit = [this](const Installing&) {
      ++quits_;
      return quitResult_;
    };
    installing_.drain = [this](const Installing&) {
      ++drains_;
      drainingAtDrain_.push_back(AppUpdateGate::active(installing_.gate, true));
      return PublicUpdateResult<void>();
    };
    installing_.readiness = [this](const Installing& installing, int64_t build) {
      readyFor_.push_back(build);
      EXPECT_EQ(PublicUpdateVerification::build(installing.target).value(), 42);
      return readyResult_;
    };
    installing_.announce = [this] {
      announced_.push_back(fs::exists(Installation::result()) ? fileContents(Installation::result()) : "");
    };
  }

  int execute() const { return Installation::execute(operation_, 41, 42, "2.3.0", "14.2", installing_); }
  PublicUpdateResult<void> install() const {
    return Installation::install(operation_, 41, 42, "2.3.0", "14.2", installing_);
  }
  int64_t installedBuild() const { return PublicUpdateVerification::build(current()).value(); }

  Installing installing_;
  ScriptedTools scripted_;
  PublicUpdateResult<void> quitResult_;
  PublicUpdateResult<void> readyResult_;
  int quits_ = 0;
  int drains_ = 0;
  std::vector<bool> drainingAtDrain_;
  std::vector<int64_t> readyFor_;
  std::vector<std::string> announced_;
};

TEST_F(PublicUpdateInstallerRun, SwapsInTheNewBuildAndSaysSo) {
  EXPECT_EQ(execute(), 0);
  EXPECT_EQ(installedBuild(), 42);
  EXPECT_TRUE(PublicUpdateVerification::bundle(current(), PublicUpdateVerification::policy, context_));
  EXPECT_EQ(fileContents(Installation::result()), R"({"schema":1,"build":42,"success":true})");
  EXPECT_EQ(fs::status(Installation::result()).permissions(), fs::perms(0600));
  EXPECT_EQ(announced_, std::vector<std::string>{R"({"schema":1,"build":42,"success":true})"});
  // Quit and drain once before the copy and once before the swap.
  EXPECT_EQ(quits_, 2);
  EXPECT_EQ(drainingAtDrain_, std::vector<bool>(2, true));
  EXPECT_EQ(readyFor_, std::vector<int64_t>{42});
  EXPECT_FALSE(fs::exists(installing_.gate));
  EXPECT_FALSE(fs::exists(operation_));
  // Nothing is left beside the installed bundle.
  EXPECT_EQ(std::distance(fs::directory_iterator(apps()), {}), 1);
}

TEST_F(PublicUpdateInstallerRun, ANewBuildThatNeverComesUpIsRolledBack) {
  readyResult_ = publicUpdateFailure(kInstallation);
  EXPECT_EQ(execute(), 1);
  EXPECT_EQ(installedBuild(), 41);
  EXPECT_TRUE(PublicUpdateVerification::bundle(current(), PublicUpdateVerification::policy, context_));
  EXPECT_EQ(fileContents(Installation::result()), R"({"schema":1,"build":42,"success":false})");
  EXPECT_EQ(announced_, std::vector<std::string>{R"({"schema":1,"build":42,"success":false})"});
  // The failed build was stopped again before the previous one came back.
  EXPECT_EQ(quits_, 3);
  EXPECT_EQ(drainingAtDrain_, std::vector<bool>(3, true));
  EXPECT_FALSE(fs::exists(installing_.gate));
  EXPECT_FALSE(fs::exists(operation_));
  EXPECT_EQ(std::distance(fs::directory_iterator(apps()), {}), 1);
}

TEST_F(PublicUpdateInstallerRun, AnInstalledBuildChangedSincePreparingStopsNothing) {
  fs::remove_all(current());
  installed_ = build(fs::canonical(apps()), "43");
  EXPECT_TRUE(failsWith(install(), kVerification));
  EXPECT_EQ(quits_, 0);
  // The gate was never taken: not even its lock was made.
  EXPECT_FALSE(fs::exists(installing_.gate.string() + ".lock"));
  EXPECT_FALSE(fs::exists(installing_.gate));

  EXPECT_EQ(execute(), 1);
  EXPECT_EQ(fileContents(Installation::result()), R"({"schema":1,"build":42,"success":false})");
  EXPECT_EQ(installedBuild(), 43);
  EXPECT_EQ(announced_.size(), 1u);
}

TEST_F(PublicUpdateInstallerRun, AResultThatCannotBeWrittenIsNotAnnounced) {
  installing_.writeResult = [](std::string_view) -> Expected<void> { return Unexpected{std::string("read-only")}; };
  EXPECT_EQ(execute(), 1);
  EXPECT_EQ(installedBuild(), 42);
  EXPECT_TRUE(announced_.empty());
  EXPECT_FALSE(fs::exists(Installation::result()));
  EXPECT_FALSE(fs::exists(operation_));
}

TEST_F(PublicUpdateInstallerRun, OnlyAnApplicationThatRanAndStoppedIsReopened) {
  quitResult_ = publicUpdateFailure(kInstallation);
  const std::string open = "/usr/bin/open -g " + current().string();
  struct Row {
    const char* name;
    std::deque<PublicUpdateResult<std::vector<pid_t>>> listings;  // before the shutdown, after it failed
    bool reopened;
  };
  for (const Row& row : std::vector<Row>{
           {"ran and stopped", {std::vector<pid_t>{700}, std::vector<pid_t>{}}, true},
           {"ran and still runs", {std::vector<pid_t>{700}, std::vector<pid_t>{700}}, false},
           {"ran and cannot be listed", {std::vector<pid_t>{700}, Unexpected{PublicUpdateFailure(kInstallation)}},
            false},
           {"never ran", {std::vector<pid_t>{}}, false},
       }) {
    scripted_ = {};
    scripted_.listings[kApplications] = row.listings;
    std::vector<bool> drainingAtOpen;
    scripted_.onRun = [&](const std::string&) {
      drainingAtOpen.push_back(AppUpdateGate::active(installing_.gate, true));
    };
    installing_.tools = scripted_.tools();
    EXPECT_TRUE(failsWith(install(), kInstallation)) << row.name;
    EXPECT_EQ(scripted_.runs, row.reopened ? std::vector<std::string>{open} : std::vector<std::string>{})
        << row.name;
    // Reopened only once the helpers may start again.
    EXPECT_EQ(drainingAtOpen, std::vector<bool>(row.reopened ? 1 : 0, false)) << row.name;
    EXPECT_FALSE(AppUpdateGate::active(installing_.gate, false)) << row.name;
    EXPECT_EQ(installedBuild(), 41) << row.name;
  }
}

TEST_F(PublicUpdateInstallerRun, RefusesAnyFolderButItsOwn) {
  const auto before = treeSnapshot(apps());
  struct Row {
    const char* name;
    fs::path operation;
    fs::path bundle;
  };
  const fs::path elsewhere = home() / "elsewhere" / operation_.filename();
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0700));
  const fs::path lower = Installation::base() / [&] {
    std::string name = operation_.filename().string();
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    return name;
  }();
  const fs::path named = Installation::base() / "not-a-uuid";
  for (const fs::path& folder : {lower, named}) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0700));
  }
  for (const Row& row : std::vector<Row>{
           {"outside the public updates", elsewhere, elsewhere / "installer.app"},
           {"named by a lower-case UUID", lower, lower / "installer.app"},
           {"not named by a UUID", named, named / "installer.app"},
           {"not its installer", operation_, operation_ / "Tarnwick.app"},
       }) {
    installing_.bundle = row.bundle;
    EXPECT_EQ(Installation::execute(row.operation, 41, 42, "2.3.0", "14.2", installing_), 1) << row.name;
    EXPECT_FALSE(fs::exists(Installation::result())) << row.name;
    EXPECT_TRUE(announced_.empty()) << row.name;
  }
  fs::permissions(operation_, fs::perms(0755));
  installing_.bundle = operation_ / "installer.app";
  EXPECT_EQ(execute(), 1);
  EXPECT_FALSE(fs::exists(Installation::result()));
  EXPECT_EQ(treeSnapshot(apps()), before);
  EXPECT_TRUE(fs::exists(operation_));
  EXPECT_EQ(quits_, 0);
}

TEST_F(PublicUpdateInstallerRun, AMinimumSystemOutOfShapeIsRefusedWithoutAResult) {
  EXPECT_EQ(Installation::execute(operation_, 41, 42, "2.3.0", "0.2", installing_), 1);
  EXPECT_FALSE(fs::exists(Installation::result()));
  EXPECT_TRUE(announced_.empty());
  EXPECT_EQ(quits_, 0);
  EXPECT_EQ(installedBuild(), 41);
  // The folder goes all the same: it was the installer's own.
  EXPECT_FALSE(fs::exists(operation_));
}

}  // namespace
}  // namespace tw::testing
