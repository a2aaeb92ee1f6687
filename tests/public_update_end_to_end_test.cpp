// A person's public update with real processes on a simulated Mac: build 41
// installed in the applications folder, build 42 published by the release
// service on the loopback as a signed, notarized ZIP archive, and the check,
// the stager, the preparation and the installer run as the public update
// runs them. Whatever the archive holds, the person ends with one build or
// the other, and nothing of a refused download lands anywhere.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/hexadecimal.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/security/sim_code_signing.hpp"
#include "platform/runtime/crypto/digest_stream.hpp"
#include "platform/runtime/crypto/sha256.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/files/testing_tree_digests.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "tests/release_bundle.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/stage_release_request.hpp"
#include "tests/test_relay.hpp"
#include "tools/stager/testing_zip_archives.hpp"
#include "update/client/personal_update_error.hpp"
#include "update/client/public_update_client.hpp"
#include "update/personal_update_stage.hpp"
#include "update/public_update_installation.hpp"
#include "update/public_update_transaction.hpp"
#include "update/public_update_work.hpp"
#include "update/testing_public_update_failure.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;
using Installation = PublicUpdateInstallation;

constexpr char kEndToEndVersion[] = "2.3.0";
constexpr char kEndToEndMinimumSystem[] = "14.2";
// One past the most bytes an archive may unpack to.
constexpr size_t kPastUnpackedLimit = 268'435'457;

// Every path below the folders `tops` whose own name `matches`.
std::vector<std::string> namesBelow(const std::vector<fs::path>& tops,
                                    const std::function<bool(const std::string&)>& matches) {
  std::vector<std::string> found;
  for (const auto& top : tops) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(top, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (matches(it->path().filename().string())) found.push_back(it->path().string());
    }
  }
  return found;
}

// The processes of ours whose program lies below `folder`.
std::vector<pid_t> processesRunningFrom(const fs::path& folder) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code unreadable;
    const fs::path program = fs::read_symlink(entry.path() / "exe", unreadable);
    if (!unreadable && program.string().rfind(folder.string() + "/", 0) == 0) found.push_back(std::stoi(name));
  }
  return found;
}

// Those of `pids` whose command line holds the argument `argument`.
std::vector<pid_t> runningWith(const std::vector<pid_t>& pids, const std::string& argument) {
  std::vector<pid_t> found;
  for (const pid_t pid : pids) {
    const std::string line = fileContents("/proc/" + std::to_string(pid) + "/cmdline");
    if (line.find(std::string(1, '\0') + argument + std::string(1, '\0')) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// The release document of `archive`, published as build 42.
std::string releaseDocumentOf(const std::string& archive) {
  auto sha512 = platform::crypto::DigestStream::sha512().value();
  EXPECT_TRUE(sha512.update({reinterpret_cast<const uint8_t*>(archive.data()), archive.size()}));
  const std::string sha256 = Hexadecimal::encode(platform::crypto::sha256(std::string_view(archive)));
  const nlohmann::ordered_json document = {
      {"schema", 1},
      {"release",
       {{"version", kEndToEndVersion},
        {"build", 42},
        {"architecture", "arm64"},
        {"minimumSystemVersion", kEndToEndMinimumSystem},
        {"size", archive.size()},
        {"url", PublicUpdateRelease::origin() + "/releases/direct/" + sha256 + "/Quorvane.zip"},
        {"sha256", sha256},
        {"sha512", Hexadecimal::encode(sha512.finish().value())}}}};
  return document.dump();
}

// Keeps the first text the result file holds once it appears. The build
// the installer leaves running reads and removes that file as soon as it
// hears that the update finished, so a look afterwards would race it; a
// watch of the folder reads it the moment it is renamed into place, before
// the notice is even posted.
class ResultCapture {
 public:
  explicit ResultCapture(fs::path file)
      : file_(std::move(file)), watch_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), stop_(::eventfd(0, EFD_CLOEXEC)) {
    if (watch_ >= 0) ::inotify_add_watch(watch_, file_.parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    thread_ = std::thread([this] { run(); });
  }
  ResultCapture(const ResultCapture&) = delete;
  ResultCapture& operator=(const ResultCapture&) = delete;
  ~ResultCapture() {
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
    thread_.join();
    if (watch_ >= 0) ::close(watch_);
    ::close(stop_);
  }

  std::optional<std::string> first() const {
    std::lock_guard lock(mutex_);
    return first_;
  }

 private:
  void run() {
    if (watch_ < 0) return;
    for (;;) {
      pollfd ready[2] = {{watch_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents) return;
      char events[4096];
      while (::read(watch_, events, sizeof events) > 0) {
      }
      std::error_code missing;
      if (!fs::exists(file_, missing)) continue;
      const std::string text = fileContents(file_);
      std::lock_guard lock(mutex_);
      if (!first_) first_ = text;
    }
  }

  fs::path file_;
  int watch_;
  int stop_;
  mutable std::mutex mutex_;
  std::optional<std::string> first_;
  std::thread thread_;
};

// A simulated Mac whose applications folder holds build 41, signed as the
// maker and notarized, and whose network settings lead the build's release
// origin to the test service, which publishes build 42. The session's
// environment has no display, as on a Mac whose programs run headless here.
class PublicUpdateEndToEnd : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    // Sanitized programs outgrow the bytes a release bundle may hold.
    if (kSanitized) GTEST_SKIP() << "the installed tree of a sanitized build is no release";
    ASSERT_TRUE(mac_.initialized());
    ASSERT_EQ(sim({"mac", "set", "session-env", "QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software"}), 0);
    service_ = std::make_unique<TestRelay>(TestRelay::Certificate::trusted,
                                           std::vector<std::string>{releaseHost()});
    ASSERT_TRUE(service_->routeMac(mac_.home()));
    installed_ = build(apps(), "41");
    ASSERT_EQ(installed_->path(), Installation::target());
    fs::create_directories(files() / "42");
    published_ = build(files() / "42", "42");
    publishedEntries_ = zipTree(published_->path(), "Tarnwick.app");
    archive_ = archiveOf(publishedEntries_, "42.zip");
  }

  // Nothing of the test outlives it: an installer a failed test left, and
  // whatever runs from the applications folder.
  void TearDown() override {
    for (const pid_t pid : processesRunningFrom(home())) {
      if (!waitForExit(pid, 30'000)) ::kill(pid, SIGKILL);
    }
    quitInstalled();
  }

  // The installed application (build 41 or 42) is asked to quit, and
  // killed if it does not.
  void quitInstalled() const {
    if (processesRunningFrom(apps()).empty()) return;
    (void)runProgram(Installation::target() / "Contents/MacOS/Tarnwick", {"--quit"}, mac_.home());
    for (const pid_t pid : processesRunningFrom(apps())) {
      if (!waitForExit(pid, 30'000)) ::kill(pid, SIGKILL);
    }
  }

  int sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", mac_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    EXPECT_EQ(result.err, "");
    return result.exit;
  }

  fs::path apps() const { return fs::canonical(apps_.path().toStdString()); }
  fs::path files() const { return files_.path().toStdString(); }
  fs::path home() const { return mac_.home(); }

  // Build `number` of the release in `folder`, signed as the maker and
  // notarized, or signed with the key `how` names (which the notary takes
  // from no one but the maker: such a build is not notarized).
  std::unique_ptr<ReleaseBundle> build(const fs::path& folder, const std::string& number,
                                       const std::vector<std::string>& how = ReleaseBundle::makerKey()) {
    auto bundle = std::make_unique<ReleaseBundle>(folder, number);
    bundle->setReleaseVersions(kEndToEndVersion, kEndToEndMinimumSystem);
    const fs::path scratch = files() / ("signing-" + std::to_string(++builds_));
    fs::create_directories(scratch);
    EXPECT_TRUE(bundle->signAsMaker(home().string(), scratch, how));
    if (how == ReleaseBundle::makerKey()) EXPECT_EQ(sim({"bundle", "notarize", bundle->path().string()}), 0);
    return bundle;
  }

  // The bytes of an archive of `entries`, written with libzip as `name`.
  std::string archiveOf(const std::vector<ZipFixtureEntry>& entries, const std::string& name) const {
    const fs::path file = files() / name;
    writeZip(file.string(), entries);
    return fileContents(file);
  }
  // The published archive with `entry` added after all of its own.
  std::string archiveWith(const ZipFixtureEntry& entry, const std::string& name) const {
    const fs::path file = files() / name;
    fs::copy_file(files() / "42.zip", file);
    writeZip(file.string(), {entry}, /*append=*/true);
    return fileContents(file);
  }

  // The service publishes `archive` as build 42, serving `served` (the
  // archive itself when empty) for its address.
  void publish(const std::string& archive, const std::string& served = {}) const {
    service_->script(releaseHost(), "/v1/updates", TestRelay::json(200, releaseDocumentOf(archive)));
    const std::string sha256 = Hexadecimal::encode(platform::crypto::sha256(std::string_view(archive)));
    service_->script(releaseHost(), "/releases/direct/" + sha256 + "/Quorvane.zip",
                     TestRelay::Reply{200, {{"Content-Type", "application/zip"}}, served.empty() ? archive : served});
  }

  template <class T>
  T finished(QCoro::Task<T> task) {
    auto result = start(std::move(task));
    EXPECT_TRUE(spinUntil([&] { return result->has_value(); }, 120'000));
    return std::move(**result);
  }

  // Opens the installed application in the background, as the person's
  // session does, and waits until it answers for its state.
  void openInstalled() {
    const fs::path program = Installation::target() / "Contents/MacOS/Tarnwick";
    ASSERT_EQ(runBuilt("sim-bin/open", {"-g", QString::fromStdString(Installation::target().string())}, mac_.home())
                  .exit,
              0);
    ASSERT_TRUE(spinUntil([&] { return runProgram(program, {"--runtime-status"}, mac_.home()).exit == 0; }, 60'000))
        << "the installed application did not come up";
  }

  // What one update attempt got to before it ended or was ready to launch.
  struct Attempt {
    PublicUpdateRelease release;
    fs::path operation;
    PublicUpdateTransaction::Identity identity;
    std::optional<PersonalUpdateStage::Result> staged;
    std::optional<PublicUpdateResult<Installation::Prepared>> prepared;
    std::vector<int> progress;
  };

  // The check, the operation folder, the staging run by the installed
  // stager and, once it staged, the preparation, as the update model takes
  // those steps.
  Attempt attempt() {
    Attempt made;
    auto checked = finished(PublicUpdateClient{}.check({}));
    EXPECT_TRUE(checked);
    if (!checked) return made;
    made.release = *checked;
    auto operation = Installation::makeOperation();
    EXPECT_TRUE(operation);
    if (!operation) return made;
    made.operation = operation->path;
    made.identity = PublicUpdateTransaction::Identity::read(made.operation).value();

    const fs::path destination = made.operation / "candidate";
    const nlohmann::json request = {{"schema", 1},
                                    {"url", made.release.url.toString().toStdString()},
                                    {"size", made.release.size},
                                    {"sha256", made.release.sha256},
                                    {"sha512", made.release.sha512Base64()},
                                    {"archive_root", "Tarnwick.app"},
                                    {"destination", destination.string()}};
    auto progress = std::make_shared<std::pair<std::mutex, std::vector<int>>>();
    PersonalUpdateStage runner;
    made.staged = finished(runner.run(installed_->path() / "Contents/Helpers/Tarnwick Updater", request.dump(),
                                      "Tarnwick.app", destination, [progress](int percent) {
                                        const std::lock_guard lock(progress->first);
                                        progress->second.push_back(percent);
                                      }));
    {
      const std::lock_guard lock(progress->first);
      made.progress = progress->second;
    }
    if (!*made.staged) return made;

    const fs::path candidate = **made.staged;
    const PublicUpdateRelease release = made.release;
    const fs::path operationFolder = made.operation;
    // The platform's signing facility binds to the first Mac a process
    // uses; this process meets one Mac per test.
    Installation::Preparation preparation;
    preparation.context.signing = &signing_;
    made.prepared = finished(PublicUpdateWork::run<Installation::Prepared>(
        platform::CancellationToken{}, [operationFolder, candidate, release, preparation] {
          return Installation::prepare(operationFolder, candidate, Installation::target(), release, preparation);
        }));
    return made;
  }

  // How an attempt that should have been prepared ended instead.
  static std::string describe(const Attempt& made) {
    if (!made.staged) return "no staging run";
    if (!*made.staged) return "staging failed: " + std::string(errorDescription(made.staged->error()));
    if (!made.prepared) return "no preparation";
    if (*made.prepared) return "prepared";
    const auto& failure = made.prepared->error();
    if (const auto* error = std::get_if<PublicUpdateError>(&failure)) return "preparation: " + errorDescription(*error);
    if (const auto* code = std::get_if<std::error_code>(&failure)) return "preparation: " + code->message();
    return "preparation failed: case " + std::to_string(failure.index());
  }

  void clean(const Attempt& made) {
    auto done = std::make_shared<bool>(false);
    [](fs::path folder, PublicUpdateTransaction::Identity noted, std::shared_ptr<bool> into) -> QCoro::Task<> {
      co_await Installation::clean(std::move(folder), noted);
      *into = true;
    }(made.operation, made.identity, done);
    EXPECT_TRUE(spinUntil([done] { return *done; }));
  }

  QTemporaryDir apps_;
  QTemporaryDir files_;
  SimulatedMac mac_{{"--applications", apps_.path().toStdString()}};
  ScopedHome scopedHome_{mac_.home()};
  platform::sim::SimCodeSigning signing_{platform::sim::SimHome(mac_.home())};
  std::unique_ptr<TestRelay> service_;
  std::unique_ptr<ReleaseBundle> installed_;
  std::unique_ptr<ReleaseBundle> published_;
  std::vector<ZipFixtureEntry> publishedEntries_;
  std::string archive_;
  int builds_ = 0;
};

TEST_F(PublicUpdateEndToEnd, TheReleaseArchiveIsARealSignedZipOfBuild42) {
  EXPECT_LT(archive_.size(), static_cast<size_t>(PublicUpdateRelease::maximumSize));
  const auto has = [&](const std::string& name, uint32_t type) {
    return std::any_of(publishedEntries_.begin(), publishedEntries_.end(), [&](const ZipFixtureEntry& entry) {
      return entry.name == name && (entry.mode & S_IFMT) == type;
    });
  };
  EXPECT_TRUE(has("Tarnwick.app/", S_IFDIR));
  EXPECT_TRUE(has("Tarnwick.app/Contents/MacOS/Tarnwick", S_IFREG));
  EXPECT_TRUE(has("Tarnwick.app/Contents/Helpers/Tarnwick Updater", S_IFLNK));
  EXPECT_EQ(PublicUpdateVerification::build(published_->path()).value(), 42);
  EXPECT_EQ(PublicUpdateVerification::build(installed_->path()).value(), 41);
}

// Each refused download ends before any installer starts: the installed
// build is as it was to the byte, nothing of the archive exists outside the
// operation folder, and `clean` removes that.
TEST_F(PublicUpdateEndToEnd, ARefusedDownloadLeavesTheInstalledBuildAndNothingElse) {
  ASSERT_EQ(errorDescription(PersonalUpdateError::download), "업데이트를 다운로드하지 못했습니다.");
  ASSERT_EQ(errorDescription(PublicUpdateError::verification), "업데이트의 서명 또는 버전이 올바르지 않습니다.");

  std::string oneByteOff = archive_;
  oneByteOff[oneByteOff.size() / 2] = static_cast<char>(oneByteOff[oneByteOff.size() / 2] ^ 1);
  auto changedEntries = publishedEntries_;
  const auto signedFile = std::find_if(changedEntries.begin(), changedEntries.end(), [](const auto& entry) {
    return entry.name == "Tarnwick.app/Contents/Resources/PublicUpdates.json";
  });
  ASSERT_NE(signedFile, changedEntries.end());
  signedFile->data += " ";
  fs::create_directories(files() / "stranger");
  const auto stranger = build(files() / "stranger", "42", {"--untrusted-key", "stranger"});
  const std::string pastLimit = [&] {
    auto zeros = zipFile("Tarnwick.app/Contents/Resources/zeros", std::string(kPastUnpackedLimit, '\0'));
    zeros.deflated = true;
    return archiveWith(zeros, "zeros.zip");
  }();

  struct Case {
    std::string label;
    std::string archive;
    std::string served;  // the archive itself when empty
    bool staged;         // the stager staged it, and the preparation refused it
  };
  const std::vector<Case> cases = {
      {"an entry out of the root", archiveWith(zipFile("Tarnwick.app/../../escaped", "x"), "up.zip"), "", false},
      {"a link out of the root", archiveWith(zipLink("Tarnwick.app/Contents/l", "../../../../escaped"), "link.zip"),
       "", false},
      {"an entry past the unpacked limit", pastLimit, "", false},
      {"a served byte changed", archive_, oneByteOff, false},
      {"a file changed after signing", archiveOf(changedEntries, "changed.zip"), "", true},
      {"a key no anchor trusts", archiveOf(zipTree(stranger->path(), "Tarnwick.app"), "stranger.zip"), "", true},
  };
  const auto before = treeDigests(installed_->path());
  const std::vector<fs::path> everywhere = {home(), apps(), files()};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_LT(c.archive.size(), static_cast<size_t>(PublicUpdateRelease::maximumSize));
    publish(c.archive, c.served);
    const Attempt made = attempt();
    ASSERT_FALSE(made.operation.empty());
    ASSERT_TRUE(made.staged);
    if (c.staged) {
      ASSERT_TRUE(*made.staged) << "the stager refused it";
      ASSERT_TRUE(made.prepared);
      EXPECT_TRUE(failsWith(*made.prepared, PublicUpdateError::verification));
    } else {
      ASSERT_FALSE(*made.staged);
      EXPECT_EQ(made.staged->error(), PersonalUpdateError::download);
      EXPECT_FALSE(made.prepared);
    }
    ASSERT_FALSE(made.progress.empty());
    EXPECT_EQ(made.progress.front(), 0);

    EXPECT_EQ(treeDigests(installed_->path()), before);
    EXPECT_EQ(processesRunningFrom(made.operation), std::vector<pid_t>{}) << "an installer started";
    EXPECT_FALSE(fs::exists(Installation::result()));
    EXPECT_EQ(namesBelow(everywhere,
                         [](const std::string& name) {
                           return name.rfind(PublicUpdateTransaction::privatePrefix, 0) == 0;
                         }),
              std::vector<std::string>{});
    EXPECT_EQ(namesBelow({home(), apps()}, [](const std::string& name) { return name == "escaped"; }),
              std::vector<std::string>{});
    std::vector<fs::path> operations;
    for (const auto& entry : fs::directory_iterator(Installation::base())) operations.push_back(entry.path());
    EXPECT_EQ(operations, std::vector<fs::path>{made.operation});

    clean(made);
    EXPECT_FALSE(fs::exists(made.operation));
  }
  EXPECT_TRUE(fs::is_empty(Installation::base()));
}

// The whole update while build 41 runs: the installer ends it, swaps build
// 42 in, starts it, leaves its result and tells the application, and
// nothing of the update remains.
TEST_F(PublicUpdateEndToEnd, AnAcceptedArchiveIsInstalledStartedAndReported) {
  const auto bus = platform::notificationBusFolder();
  ASSERT_TRUE(bus);
  platform::DistributedCenter center(*bus);
  ResultCapture result(Installation::result());
  int finished = 0;
  ASSERT_TRUE(center.observe(std::string(Installation::finishedNotification), [&](const auto&) { ++finished; }));
  const auto archived = treeDigests(published_->path());
  ASSERT_NO_FATAL_FAILURE(openInstalled());
  // The agent keeps a helper serving reads, which ends only when asked to.
  std::vector<pid_t> serving;
  ASSERT_TRUE(spinUntil([&] { return !(serving = runningWith(processesRunningFrom(apps()), "--serve-reads")).empty(); },
                        30'000));

  publish(archive_);
  const Attempt made = attempt();
  ASSERT_TRUE(made.staged && *made.staged);
  ASSERT_TRUE(made.prepared && *made.prepared) << describe(made);
  EXPECT_EQ(made.progress.front(), 0);
  EXPECT_EQ(made.progress.back(), 100);
  auto installer = Installation::launch(**made.prepared);
  ASSERT_TRUE(installer);
  std::optional<int> status;
  EXPECT_TRUE(spinUntil([&] { return (status = installer->exitStatus(0)).has_value(); }, 180'000));
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(spinUntil([&] { return finished > 0; }));
  // Had one still run, the drain before the swap would have failed the update.
  for (const pid_t pid : serving) EXPECT_TRUE(waitForExit(pid, 0)) << pid;

  EXPECT_EQ(treeDigests(Installation::target()), archived);
  // The new build takes the result in as it hears of it. On a busy machine
  // it can do so before the watch reads the file; the rollback row without
  // a relaunch checks the written text where nothing takes it away.
  if (const auto written = result.first()) {
    EXPECT_EQ(nlohmann::json::parse(*written, nullptr, false),
              (nlohmann::json{{"schema", 1}, {"build", 42}, {"success", true}}));
  }
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(spinUntil([] { return !fs::exists(Installation::result()); }));
  EXPECT_FALSE(fs::exists(made.operation));
  EXPECT_FALSE(fs::exists(home() / "Library/Caches/com.vesk.Quorvane/app-update"));
  EXPECT_EQ(namesBelow({home(), apps()},
                       [](const std::string& name) {
                         return name.rfind(PublicUpdateTransaction::privatePrefix, 0) == 0;
                       }),
            std::vector<std::string>{});
  const auto report = runProgram(Installation::target() / "Contents/MacOS/Tarnwick", {"--runtime-status"},
                                 mac_.home());
  const auto answered = nlohmann::json::parse(report.out, nullptr, false);
  ASSERT_TRUE(answered.is_object()) << report.out << report.err;
  EXPECT_EQ(answered.value("version", ""), "42");
}

// A relaunch that opens nothing: the first "open -g" answers 0 and starts
// nothing, so build 42 never reports ready. The installer puts build 41 back
// byte for byte, reports the failure, and starts it again only when it ran
// before the update.
TEST_F(PublicUpdateEndToEnd, ARelaunchThatNeverComesUpRollsBackToTheInstalledBuild) {
  const auto bus = platform::notificationBusFolder();
  ASSERT_TRUE(bus);
  platform::DistributedCenter center(*bus);
  int finished = 0;
  ASSERT_TRUE(center.observe(std::string(Installation::finishedNotification), [&](const auto&) { ++finished; }));
  const auto before = treeDigests(installed_->path());
  const fs::path program = Installation::target() / "Contents/MacOS/Tarnwick";

  for (const bool ranBefore : {true, false}) {
    SCOPED_TRACE(ranBefore ? "build 41 ran before" : "nothing ran before");
    if (ranBefore) ASSERT_NO_FATAL_FAILURE(openInstalled());
    fs::remove(Installation::result());
    ResultCapture result(Installation::result());
    ASSERT_EQ(sim({"fault", "add", "program:open", "--count", "1", "--exit", "0"}), 0);
    publish(archive_);
    const Attempt made = attempt();
    ASSERT_TRUE(made.prepared && *made.prepared) << describe(made);
    auto installer = Installation::launch(**made.prepared);
    ASSERT_TRUE(installer);
    // The readiness attempts wait on the Mac's uptime: move it on rather
    // than wait them out, in steps of the installer's shortest wait. The
    // limits of its commands run on the same uptime, so larger steps would
    // let a command that a loaded machine runs slowly pass its limit.
    std::optional<int> status;
    EXPECT_TRUE(spinUntil(
        [&] {
          if ((status = installer->exitStatus(0))) return true;
          EXPECT_EQ(sim({"clock", "advance", "100ms", "--uptime-only"}), 0);
          return false;
        },
        180'000));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(spinUntil([&] { return finished == 1; }));
    finished = 0;

    EXPECT_EQ(treeDigests(Installation::target()), before);
    // Build 41, started again, takes the result in as it hears of it, which
    // can be before the watch reads it; with nothing started it stays.
    const auto written = ranBefore ? result.first() : std::optional(fileContents(Installation::result()));
    if (written || !ranBefore) {
      EXPECT_EQ(nlohmann::json::parse(written.value_or(""), nullptr, false),
                (nlohmann::json{{"schema", 1}, {"build", 42}, {"success", false}}));
    }
    EXPECT_EQ(namesBelow({home(), apps()},
                         [](const std::string& name) {
                           return name.rfind(PublicUpdateTransaction::privatePrefix, 0) == 0;
                         }),
              std::vector<std::string>{});
    if (ranBefore) {
      EXPECT_TRUE(spinUntil([&] { return runProgram(program, {"--runtime-status"}, mac_.home()).exit == 0; }, 60'000))
          << "build 41 did not run again";
      quitInstalled();
    } else {
      EXPECT_EQ(processesRunningFrom(apps()), std::vector<pid_t>{});
    }
    clean(made);
  }
}

}  // namespace
}  // namespace tw::testing
