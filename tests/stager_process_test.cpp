#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bundle/app_bundle.hpp"
#include "platform/testing_build_paths.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"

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
