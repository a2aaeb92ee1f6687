// `tw_routing_harness desk` on one simulated Mac, staged as the installed
// application with the built helper. A Mac that Universal Control joins to
// no other gives the model no read, so the runtime stays unconfigured and
// without a device; it still serves its status and publishes after every
// attempt.

#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <string>

#include "base/json_coding.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/routing_harness_program.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

class RoutingDeskProcess : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    const fs::path helper = buildDirectory() / "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
    ASSERT_TRUE(fs::exists(helper)) << "build with scripts/build";
    const fs::path bundle = applications() / "Tarnwick.app";
    makeFixtureBundle(bundle, "com.vesk.Quorvane", routingHarness(), "Tarnwick",
                      "<key>CFBundleExecutable</key><string>Tarnwick</string>");
    fs::create_directories(bundle / "Contents/Helpers");
    fs::copy_file(helper, bundle / "Contents/Helpers/Tarnwick Helper");
    executable_ = (bundle / "Contents/MacOS/Tarnwick").string();
  }
  void TearDown() override {
    if (desk_.state() != QProcess::NotRunning) {
      desk_.kill();
      desk_.waitForFinished(10'000);
    }
  }

  fs::path applications() const { return applications_; }
  // The applications folder, made before the Mac that names it.
  static fs::path madeApplications(const QTemporaryDir& folder) {
    const fs::path path = fs::path(folder.path().toStdString()) / "Applications";
    fs::create_directories(path);
    return path;
  }
  void start(QProcess& process, const QStringList& arguments) const {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(mac_.home()));
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(executable_), arguments);
  }
  // The status record the desk's runtime answers on its socket.
  json::Json status() const {
    QProcess reader;
    start(reader, {"status"});
    if (!reader.waitForFinished(30'000) || reader.exitCode() != 0) return json::Json();
    return json::Json::parse(reader.readAllStandardOutput().toStdString(), nullptr, false);
  }

  QTemporaryDir folder_;
  fs::path applications_ = madeApplications(folder_);
  SimulatedMac mac_{{"--applications", applications_.string()}};
  std::string executable_;
  QProcess desk_;
};

TEST_F(RoutingDeskProcess, ServesTheUnconfiguredRuntimeAndEndsOnTermination) {
  start(desk_, {"desk"});
  ASSERT_TRUE(desk_.waitForStarted(10'000));
  // Every synchronization publishes: without a committed profile, inactive
  // and with nothing to say.
  ASSERT_TRUE(spinUntil([&] { return desk_.canReadLine() || desk_.state() == QProcess::NotRunning; }, 60'000));
  ASSERT_TRUE(desk_.canReadLine()) << desk_.readAllStandardError().toStdString();
  EXPECT_EQ(json::Json::parse(desk_.readLine().toStdString()), (json::Json{{"active", false}, {"message", nullptr}}));

  const json::Json record = status();
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["deviceID"], "unavailable");
  EXPECT_EQ(record["configured"], false);
  EXPECT_EQ(record["readyPeers"], json::Json::array());

  ::kill(static_cast<pid_t>(desk_.processId()), SIGTERM);
  ASSERT_TRUE(desk_.waitForFinished(30'000));
  EXPECT_EQ(desk_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(desk_.exitCode(), 0) << desk_.readAllStandardError().toStdString();
  EXPECT_FALSE(fs::exists(fs::path(mac_.home()) / "Library/Application Support/Quorvane/routing.sock"));
}

}  // namespace
}  // namespace tw::testing
