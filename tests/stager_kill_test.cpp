#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "platform/runtime/crypto/random.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/files/testing_tree_digests.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/stage_release_request.hpp"
#include "tests/test_relay.hpp"
#include "tools/stager/testing_zip_archives.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using testing::TestRelay;
using testing::treeDigests;

// The installed stager of a copy of the build's tree in the simulated Mac's
// applications folder, killed at each step of a run into the place the
// self-update stages in. Nothing outside the run's own folder may change,
// and the copy's own stager must go on working.
class StagerKill : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    fs::copy(testing::buildDirectory() / "Tarnwick.app", applications() / "Tarnwick.app",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto made = platform::sim::runCommand(
        {"mac", "init", "--quiet", "--home", home(), "--applications", applications().string()});
    ASSERT_EQ(made.exit, 0) << made.err;
    service_ = std::make_unique<TestRelay>(TestRelay::Certificate::trusted, std::vector<std::string>{testing::releaseHost()});
    ASSERT_TRUE(service_->routeMac(home()));
    updates_ = fs::path(home()) / "Library/Caches/com.vesk.Quorvane/public-updates";
    fs::create_directories(updates_);
    const std::string path = applicationsFolder_.filePath("release.zip").toStdString();
    testing::writeZip(path, {testing::zipFolder("Tarnwick.app"),
                             testing::zipFile("Tarnwick.app/Contents/MacOS/Tarnwick", std::string(200'000, 'x'), 0755)});
    archive_ = testing::fileContents(path);
    fs::remove(path);
    tree_ = treeDigests(applications());
  }

  fs::path applications() const { return fs::path(applicationsFolder_.path().toStdString()); }
  std::string home() const { return homeFolder_.path().toStdString(); }
  fs::path updater() const {
    return applications() / "Tarnwick.app/Contents/Helpers/Tarnwick Updater.app/Contents/MacOS/Tarnwick Updater";
  }

  // A new run's folder and the request that stages into it, with the
  // service answering it with `reply`, when given.
  std::string prepare(std::optional<TestRelay::Reply> reply) {
    const std::string uuid = platform::crypto::newUuid();
    fs::create_directory(updates_ / uuid);
    fs::permissions(updates_ / uuid, fs::perms::owner_all);
    runs_.insert(uuid);
    destination_ = (updates_ / uuid / "candidate").string();
    auto release = testing::stageRelease(archive_, destination_);
    if (reply) service_->script(testing::releaseHost(), release.path, std::move(*reply));
    return release.request.dump();
  }
  TestRelay::Reply whole() const { return {200, {{"Content-Type", "application/zip"}}, archive_}; }

  void start(QProcess& process) const {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home()));
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(updater().string()), {"stage"});
    ASSERT_TRUE(process.waitForStarted(10'000));
  }

  // What must hold after every killed run.
  void expectOnlyTheRunsFolderChanged() {
    EXPECT_EQ(treeDigests(applications()), tree_) << "the installed copy is unchanged";
    QProcess check;
    check.start(QString::fromStdString(updater().string()), {"--selfcheck"});
    ASSERT_TRUE(check.waitForFinished(10'000));
    EXPECT_EQ(check.exitCode(), 0);
    EXPECT_EQ(check.readAllStandardOutput().toStdString().rfind("{\"schema\":1,", 0), 0u);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(updates_)) left.insert(entry.path().filename());
    EXPECT_EQ(left, runs_) << "nothing beside the runs' own folders";

    QProcess next;
    ASSERT_NO_FATAL_FAILURE(start(next));
    next.write(QByteArray::fromStdString(prepare(whole())));
    next.closeWriteChannel();
    ASSERT_TRUE(next.waitForFinished(60'000));
    EXPECT_EQ(next.exitCode(), 0) << next.readAllStandardError().toStdString();
    EXPECT_NE(next.readAllStandardOutput().toStdString().find("\"staged\""), std::string::npos);
    EXPECT_TRUE(fs::is_directory(destination_ + "/Tarnwick.app"));
  }

  // Waits, delivering events, until `done` holds; false when the process
  // ended first.
  static bool waitWhileRunning(QProcess& process, const std::function<bool()>& done) {
    return testing::spinUntil([&] { return done() || process.state() == QProcess::NotRunning; }, 30'000) && done();
  }

  static void kill(QProcess& process) {
    process.kill();
    process.waitForFinished(10'000);
  }

  QTemporaryDir applicationsFolder_;
  QTemporaryDir homeFolder_;
  std::unique_ptr<TestRelay> service_;
  fs::path updates_;
  std::string archive_;
  std::map<std::string, std::string> tree_;
  std::set<std::string> runs_;
  std::string destination_;
};

TEST_F(StagerKill, AKilledRunLeavesItsOwnFolderOnly) {
  {
    SCOPED_TRACE("standard input still open");
    QProcess process;
    prepare(std::nullopt);
    ASSERT_NO_FATAL_FAILURE(start(process));
    kill(process);
    ASSERT_NO_FATAL_FAILURE(expectOnlyTheRunsFolderChanged());
  }
  {
    SCOPED_TRACE("destination made while the service holds its headers");
    TestRelay::Reply held = whole();
    held.hold = true;
    QProcess process;
    ASSERT_NO_FATAL_FAILURE(start(process));
    process.write(QByteArray::fromStdString(prepare(held)));
    process.closeWriteChannel();
    const size_t asked = service_->requests().size();
    EXPECT_TRUE(waitWhileRunning(process, [&] { return service_->requests().size() > asked; }));
    EXPECT_TRUE(fs::is_directory(destination_));
    kill(process);
    ASSERT_NO_FATAL_FAILURE(expectOnlyTheRunsFolderChanged());
  }
  {
    SCOPED_TRACE("half the body sent");
    TestRelay::Reply half = whole();
    half.body = archive_.substr(0, archive_.size() / 2);
    half.announcedLength = archive_.size();
    half.keepOpen = true;
    QProcess process;
    ASSERT_NO_FATAL_FAILURE(start(process));
    process.write(QByteArray::fromStdString(prepare(half)));
    process.closeWriteChannel();
    const fs::path folder = fs::path(destination_).parent_path();
    EXPECT_TRUE(waitWhileRunning(process, [&] {
      for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code error;
        if (entry.path().filename().string().rfind(".updater-download-", 0) == 0 &&
            fs::file_size(entry.path(), error) == half.body.size()) {
          return true;
        }
      }
      return false;
    }));
    kill(process);
    ASSERT_NO_FATAL_FAILURE(expectOnlyTheRunsFolderChanged());
  }
  {
    SCOPED_TRACE("the staged line read");
    QProcess process;
    ASSERT_NO_FATAL_FAILURE(start(process));
    process.write(QByteArray::fromStdString(prepare(whole())));
    process.closeWriteChannel();
    std::string out;
    EXPECT_TRUE(waitWhileRunning(process, [&] {
      out += process.readAllStandardOutput().toStdString();
      return out.find("\"staged\"") != std::string::npos;
    }));
    kill(process);
    ASSERT_NO_FATAL_FAILURE(expectOnlyTheRunsFolderChanged());
  }
}

}  // namespace
}  // namespace tw
