// `Tarnwick --permission-status` on a simulated Mac: the copy asks the
// running instance of its own bundle for its permission status and prints
// the reply, or says why there is none.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "app/permissions/app_permission_observation.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "platform/sim/services/sim_login_items.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

class PermissionStatusTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(fs::exists(executable())) << "not installed; build with scripts/build";
    scopedHome_ = std::make_unique<testing::ScopedHome>(mac_.home());
    const platform::sim::SimHome mac(mac_.home());
    macClock_.emplace(mac);
    permissions_.emplace(mac);
    loginItems_.emplace(mac);
  }
  void TearDown() override { scopedHome_.reset(); }

  static fs::path executable() { return testing::buildDirectory() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }

  // This test process answers status requests of the installed bundle as
  // the running instance of `bundleID` would.
  void answerAs(const std::string& bundleID) {
    environment_.bundle = AppBundle{"/Applications/Tarnwick.app", {{"CFBundleIdentifier", bundleID}}};
    environment_.center = std::make_shared<platform::DistributedCenter>(*platform::notificationBusFolder());
    environment_.temporaryFolder = *platform::userTemporaryFolder();
    environment_.clock = &*macClock_;
    environment_.permissions = &*permissions_;
    environment_.loginItems = &*loginItems_;
    ASSERT_TRUE(environment_.center->observe("com.vesk.Quorvane.permissionStatus",
                                             [this](const platform::DistributedNotification& n) {
                                               AppPermissionObservation::answer(n, {true, false}, environment_);
                                             }));
  }

  // Runs the copy; while it waits, the Mac's clock moves on, so that a
  // request nobody answers ends without waiting its seconds out.
  testing::ProgramRun permissionStatus() {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(mac_.home()));
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString(executable().string()), {"--permission-status"});
    EXPECT_TRUE(process.waitForStarted(10'000));
    EXPECT_TRUE(testing::spinUntil(
        [&] {
          if (process.state() == QProcess::NotRunning) return true;
          if (!environment_.center) mac_.sim({"clock", "advance", "500ms", "--quiet"});
          return false;
        },
        30'000));
    return {process.exitCode(), process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
  }

  testing::SimulatedMac mac_;
  std::unique_ptr<testing::ScopedHome> scopedHome_;
  // The Mac's own, as its processes see it.
  std::optional<platform::sim::SimClock> macClock_;
  std::optional<platform::sim::SimPermissions> permissions_;
  std::optional<platform::sim::SimLoginItems> loginItems_;
  AppPermissionEnvironment environment_;
};

TEST_F(PermissionStatusTest, TheRunningInstanceOfTheSameBundleAnswers) {
  ASSERT_EQ(mac_.sim({"permissions", "set", "com.vesk.Quorvane", "accessibility", "on"}).exit, 0);
  answerAs("com.vesk.Quorvane");
  const auto run = permissionStatus();
  EXPECT_EQ(run.exit, 0) << run.err;
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  EXPECT_EQ(json::Json::parse(run.out), json::Json::parse(R"({"accessibility":true,"bundleID":"com.vesk.Quorvane",
      "connectionVerified":false,"inputMonitoring":false,"login":"off","schema":1})"));
}

TEST_F(PermissionStatusTest, AnAnswerForAnotherBundleOrNoneIsAnError) {
  answerAs("org.example.other");
  const auto other = permissionStatus();
  EXPECT_EQ(other.exit, 1);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, "권한 상태 응답의 앱을 확인하지 못했습니다.\n");

  environment_.center.reset();
  const auto none = permissionStatus();
  EXPECT_EQ(none.exit, 1);
  EXPECT_EQ(none.err, "실행 중인 앱의 진단 응답이 없습니다.\n");
}

}  // namespace
}  // namespace tw
