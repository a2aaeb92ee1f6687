#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <array>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bundle/app_bundle.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/tasks/testing_time_limit.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"
#include "tests/stage_release_request.hpp"
#include "tests/test_relay.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

const std::string kSelfCheck =
    "{\"schema\":1,\"stageOnly\":true,\"maximumSize\":26214400,\"maximumExpandedSize\":268435456,"
    "\"maximumEntries\":20000,\"redirects\":false}\n";

fs::path updaterBundle() { return testing::buildDirectory() / "Tarnwick.app/Contents/Helpers/Tarnwick Updater.app"; }

// The built `Tarnwick Updater` as the self-update starts it, as a process of
// a simulated Mac.
class StagerProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mac_.initialized()); }

  testing::ProgramRun updater(const QStringList& args, const std::string& input = {}) const {
    return testing::runBuilt("Tarnwick Updater", args, mac_.home(), input);
  }

  testing::SimulatedMac mac_;
};

TEST_F(StagerProcess, TheSelfCheckAnswersAtOnceWithoutReadingItsInput) {
  // Standard input stays an open pipe that never speaks.
  QProcess process;
  process.start(QString::fromStdString((updaterBundle() / "Contents/MacOS/Tarnwick Updater").string()),
                {"--selfcheck"});
  ASSERT_TRUE(process.waitForFinished(10'000));
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_EQ(process.readAllStandardOutput().toStdString(), kSelfCheck);
  EXPECT_EQ(process.readAllStandardError().toStdString(), "");
}

TEST_F(StagerProcess, AnyOtherCommandLineIsTheUsageLine) {
  const std::vector<QStringList> refused = {{}, {"stage", "x"}, {"STAGE"}, {"--selfcheck", "x"}, {"stage "}};
  for (const auto& args : refused) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const auto run = updater(args);
    EXPECT_EQ(run.exit, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "public updater accepts stage only\n");
  }
}

TEST_F(StagerProcess, ARefusedRequestIsOneFixedLineAndLeavesNoDestination) {
  QTemporaryDir folder;
  const std::string destination = folder.filePath("candidate").toStdString();
  const std::string digest(64, 'a');
  const nlohmann::ordered_json valid = {
      {"schema", 1},
      {"url", "https://updates.example/releases/direct/" + digest + "/Quorvane.zip"},
      {"size", 1000},
      {"sha256", digest},
      {"sha512", std::string(86, 'A') + "=="},
      {"archive_root", "Tarnwick.app"},
      {"destination", destination}};
  const std::string text = valid.dump();
  const std::string body = text.substr(1, text.size() - 2);
  const std::string requests[] = {
      "{" + body + ",\"size\":1000}",
      "{" + body + ",\"github_token\":null}",
      "{" + body + ",\"extra\":1}",
      text + "1",
      "[" + text + "]",
      text + std::string(65'537 - text.size(), ' '),
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.substr(0, 200));
    const auto run = updater({"stage"}, request);
    EXPECT_EQ(run.exit, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "public update staging failed\n");
    EXPECT_FALSE(fs::exists(destination));
  }
}

// The updater's runs against a release service on the loopback address.
class StagerDownloadProcess : public StagerProcess {
 protected:
  testing::TestApplication application_;
};

// A download that fails must end the run with its one line, however the
// server's answer and the stager's own abort meet: the reply may have
// failed, finished or gone by the time the abort would run, and Qt then
// writes its complaints to standard error. Each round runs every kind of
// failure at once, as separate processes against one service.
TEST_F(StagerDownloadProcess, EveryFailedDownloadWritesOnlyItsOneLine) {
  testing::TestRelay service(testing::TestRelay::Certificate::trusted, {testing::releaseHost()});
  ASSERT_TRUE(service.routeMac(mac_.home()));
  QTemporaryDir folder;
  struct Kind {
    const char* name;
    int status;
    bool longer;  // "Content-Length" one byte more than the body and the request's size
  };
  const std::array<Kind, 4> kinds = {{{"404", 404, false}, {"403", 403, false}, {"500", 500, false},
                                      {"stated length one byte too long", 200, true}}};
  // A body of its own for each kind, so that each has its own address.
  std::array<testing::StageRelease, kinds.size()> releases;
  std::array<std::string, kinds.size()> bodies;
  for (size_t k = 0; k < kinds.size(); ++k) {
    bodies[k] = std::string(300'000, char('a' + k));
    releases[k] = testing::stageRelease(bodies[k], "");
  }
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("HOME", QString::fromStdString(mac_.home()));
  constexpr int kRounds = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::array<std::unique_ptr<QProcess>, kinds.size()> runs;
    std::array<std::string, kinds.size()> destinations;
    for (size_t k = 0; k < kinds.size(); ++k) {
      testing::TestRelay::Reply reply{kinds[k].status, {{"Content-Type", "application/zip"}}, bodies[k]};
      if (kinds[k].longer) reply.announcedLength = bodies[k].size() + 1;
      service.script(testing::releaseHost(), releases[k].path, std::move(reply));
      destinations[k] = folder.filePath(QString("candidate-%1-%2").arg(round).arg(k)).toStdString();
      auto request = releases[k].request;
      request["destination"] = destinations[k];
      runs[k] = std::make_unique<QProcess>();
      runs[k]->setProcessEnvironment(environment);
      runs[k]->start(QString::fromStdString((updaterBundle() / "Contents/MacOS/Tarnwick Updater").string()),
                     {"stage"});
      ASSERT_TRUE(runs[k]->waitForStarted(10'000));
      runs[k]->write(QByteArray::fromStdString(request.dump()));
      runs[k]->closeWriteChannel();
    }
    for (size_t k = 0; k < kinds.size(); ++k) {
      SCOPED_TRACE(std::string(kinds[k].name) + ", round " + std::to_string(round));
      const auto run = testing::finishProgram(*runs[k], testing::realTimeLimit(60'000));
      EXPECT_EQ(run.exit, 1);
      EXPECT_EQ(run.err, "public update staging failed\n");
      EXPECT_EQ(run.out.find("staged"), std::string::npos) << run.out;
      EXPECT_FALSE(fs::exists(destinations[k]));
    }
  }
  EXPECT_EQ(service.requests().size(), kRounds * kinds.size()) << "one request a run";
}

TEST(StagerBundle, TheInstalledTreeHoldsTheUpdaterBundleAndItsLink) {
  const fs::path helpers = testing::buildDirectory() / "Tarnwick.app/Contents/Helpers";
  const fs::path program = updaterBundle() / "Contents/MacOS/Tarnwick Updater";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(program)));
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(helpers / "Tarnwick Updater")));
  EXPECT_EQ(fs::read_symlink(helpers / "Tarnwick Updater").string(),
            "Tarnwick Updater.app/Contents/MacOS/Tarnwick Updater");

  bool loaded = false;
  const AppBundle bundle = AppBundle::at(updaterBundle(), &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(bundle.identifier(), "com.vesk.Quorvane.updater");
  EXPECT_EQ(bundle.text("CFBundleExecutable"), "Tarnwick Updater");
  EXPECT_EQ(bundle.text("CFBundleName"), "Tarnwick Updater");
  EXPECT_TRUE(bundle.text("CFBundleShortVersionString"));
  EXPECT_EQ(bundle.text("QuorvaneBuildConfiguration"), "release");

  // The link leads to the program itself.
  const auto run = testing::runProgram(helpers / "Tarnwick Updater", {"--selfcheck"}, "/nonexistent");
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.out, kSelfCheck);
}

}  // namespace
}  // namespace tw
