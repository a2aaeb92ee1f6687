// The installed application executables as people and scripts start them:
// one-shot command lines on a simulated Mac of their own, offscreen.

#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <string>
#include <vector>

#include "app/common/app_presentation.hpp"
#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "bundle/app_update_gate.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;

const fs::path kApp = "Tarnwick.app";
const fs::path kAgent = kApp / "Contents/Library/LoginItems/Tarnwick Background.app";

class AppEntryTest : public testing::EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(fs::exists(executable(false))) << "not installed; build with scripts/build";
  }

  static fs::path executable(bool agent) {
    const auto build = testing::buildDirectory();
    return agent ? build / kAgent / "Contents/MacOS/Tarnwick Background" : build / kApp / "Contents/MacOS/Tarnwick";
  }

  testing::ProgramRun start(bool agent, const QStringList& args) const {
    return testing::runApplicationProgram(executable(agent), args, mac_.home());
  }

  // Records the quit names posted on the Mac's bus.
  void observeQuits() {
    const auto bus = platform::notificationBusFolder(mac_.home());
    ASSERT_TRUE(bus);
    observer_ = std::make_unique<platform::DistributedCenter>(*bus);
    for (const char* name : {"com.vesk.Quorvane.quit", "com.vesk.Quorvane.background.quit"}) {
      ASSERT_TRUE(observer_->observe(name, [this](const platform::DistributedNotification& n) {
        quits_.push_back(n.name);
      }));
    }
  }

  testing::SimulatedMac mac_;
  std::unique_ptr<platform::DistributedCenter> observer_;
  std::vector<std::string> quits_;
};

TEST_F(AppEntryTest, TheInstalledAgentIsTheRootIdentifierPlusBackground) {
  const auto build = testing::buildDirectory();
  const auto root = AppBundle::at(build / kApp);
  const auto agent = AppBundle::at(build / kAgent);
  ASSERT_TRUE(root.identifier());
  EXPECT_EQ(agent.identifier(), *root.identifier() + ".background");
  EXPECT_TRUE(AppBuildScope::isSettingsClient(root));
  EXPECT_TRUE(AppBuildScope::isBackground(agent));
  EXPECT_EQ(AppPresentation::rootID(agent), *root.identifier());
  EXPECT_EQ(AppPresentation::backgroundURL(agent), AppBuildScope::rootURL(root) / kAgent.lexically_relative(kApp));
  EXPECT_TRUE(fs::exists(executable(true)));
}

TEST_F(AppEntryTest, OneShotRefusals) {
  struct Case {
    bool agent;
    QStringList args;
    int exit;
    std::string err;
    std::string out;
  };
  const std::vector<Case> cases = {
      {false, {"--routing-trial", "--quit"}, 1, "Routing experiments are unavailable in this distribution.\n"},
      {false, {"--hold-focus-key"}, 1, "Focus-key ownership belongs to the background controller.\n"},
      // The agent holds the key, and says that this Mac has no keyboard for it.
      {true,
       {"--hold-focus-key"},
       0,
       "",
       R"({"ok":false,"services":[],"error":"방해금지 모드 키를 설정할 키보드가 없습니다."})"
       "\n"},
      {false, {"--display-blanking", "bogus"}, 1, "유효하지 않은 화면 끄기 요청입니다.\n"},
      {false, {"--debug-flight"}, 1, "Debug flight recorder is unavailable in this build\n"},
  };
  observeQuits();
  for (const auto& c : cases) {
    const auto run = start(c.agent, c.args);
    EXPECT_EQ(run.exit, c.exit) << c.args.join(' ').toStdString() << ": " << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
  drain();
  EXPECT_TRUE(quits_.empty());
}

TEST_F(AppEntryTest, WhileAnUpdateDrainsOnlyQuitAndStatusRun) {
  const testing::ScopedHome home(mac_.home());
  const auto gate = AppUpdateGate::directory("com.vesk.Quorvane");
  ASSERT_TRUE(AppUpdateGate::begin(gate, ::getpid()));
  ASSERT_TRUE(AppUpdateGate::change(gate, ::getpid(), true));

  const auto plain = start(false, {});
  EXPECT_EQ(plain.exit, 0);
  EXPECT_EQ(plain.out, "");
  EXPECT_EQ(plain.err, "");

  // A copy started to inspect the running controller still asks it; nobody answers here.
  const auto status = start(false, {"--runtime-status"});
  EXPECT_EQ(status.exit, 1);
  EXPECT_EQ(status.out, "");
  EXPECT_EQ(status.err, "실행 중인 앱의 진단 응답이 없습니다.\n");

  observeQuits();
  const auto quit = start(false, {"--quit"});
  EXPECT_EQ(quit.exit, 0);
  EXPECT_EQ(quit.out, "");
  EXPECT_EQ(quit.err, "");
  drain();
  EXPECT_EQ(quits_, (std::vector<std::string>{"com.vesk.Quorvane.quit", "com.vesk.Quorvane.background.quit"}));

  EXPECT_TRUE(AppUpdateGate::end(gate, ::getpid()));
}

}  // namespace
}  // namespace tw
