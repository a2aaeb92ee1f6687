// The background agent as the installation runs it on one simulated Mac:
// the real `Tarnwick Background` takes the lease, serves the controller
// socket and answers status requests, and the settings application's
// `--quit` ends it normally.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/permissions/app_permission.hpp"
#include "app/permissions/app_permission_actions.hpp"
#include "links/controller_socket.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/crypto/random.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/sim_clock.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "tests/agent_installation.hpp"
#include "tests/first_line.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/launched_app.hpp"
#include "tests/settled_model.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

class BackgroundAgentProcessTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    // The agent the settings application opens starts with the session's
    // environment, which has no display.
    ASSERT_EQ(mac_.sim({"mac", "set", "session-env", "QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software"}).exit,
              0);
    installation_.emplace(mac_, "agent" + std::to_string(::getpid()));
    rootID_ = installation_->rootID;
    root_ = installation_->root;
    agentBundle_ = installation_->agentBundle;
    // Where the programs of this Mac meet, whatever this process's home.
    const ScopedHome home(mac_.home());
    endpoint_ = ControllerSocket::endpoint(rootID_);
  }
  void TearDown() override {
    for (const pid_t pid : started_) {
      if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Starts the agent and waits until it has finished launching.
  pid_t startAgent() {
    const pid_t pid = launchApp(agentBundle_ / "Contents/MacOS/Tarnwick Background", mac_.home());
    if (pid > 0) started_.push_back(pid);
    return pid;
  }

  // Runs the settings application with `args` to its end.
  ProgramRun app(const QStringList& args) const { return installation_->app(args); }

  bool settled(const QString& statusMode) const {
    return modelSettled(root_ / "Contents/MacOS/Tarnwick", statusMode, mac_.home());
  }
  // Asks every program to quit once those of `running` that still run have
  // settled, and asks again while one runs on: a program ignores a quit
  // that finds its model busy, and a settled one starts a refresh now and
  // then, so on a loaded machine one quit can land inside it. Each entry is
  // a process and the status mode that asks it.
  bool quitOnceSettled(const std::vector<std::pair<pid_t, QString>>& running) const {
    for (int attempt = 0; attempt < 5; ++attempt) {
      for (const auto& [pid, statusMode] : running) {
        if (!waitForExit(pid, 0) && !settled(statusMode)) return false;
      }
      if (app({"--quit"}).exit != 0) return false;
      bool ended = true;
      for (const auto& [pid, statusMode] : running) ended = waitForExit(pid, 6'000) && ended;
      if (ended) return true;
    }
    return false;
  }
  bool quitSettledAgent(pid_t agent) const { return quitOnceSettled({{agent, "--runtime-status"}}); }

  static int exitStatusOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  SimulatedMac mac_;
  std::optional<AgentInstallation> installation_;
  std::string rootID_;
  fs::path root_;
  fs::path agentBundle_;
  std::string endpoint_;
  std::vector<pid_t> started_;
};

TEST_F(BackgroundAgentProcessTest, TheAgentServesUntilTheSettingsApplicationAsksEveryoneToQuit) {
  const pid_t agent = startAgent();
  ASSERT_GT(agent, 0) << "the agent did not finish launching";

  EXPECT_TRUE(ControllerSocket::connect(endpoint_)) << "the agent serves the controller socket";
  const auto status = app({"--runtime-status"});
  EXPECT_EQ(status.exit, 0) << status.err;
  EXPECT_EQ(status.out.rfind("{", 0), 0u) << status.out;

  ASSERT_TRUE(quitSettledAgent(agent)) << "the agent did not quit";
  EXPECT_EQ(exitStatusOf(agent), 0);
  started_.clear();
  EXPECT_FALSE(fs::exists(endpoint_)) << "the socket went with the agent";
}

TEST_F(BackgroundAgentProcessTest, TheAgentAnnouncesItsPermissionsAndAnswersForThem) {
  const std::string backgroundID = rootID_ + ".background";
  ASSERT_EQ(mac_.sim({"permissions", "set", QString::fromStdString(backgroundID), "accessibility", "on"}).exit, 0);
  std::optional<ScopedHome> home(mac_.home());
  platform::DistributedCenter listener(*platform::notificationBusFolder());
  home.reset();
  std::vector<std::optional<std::string>> announced;
  ASSERT_TRUE(listener.observe(rootID_ + ".permissionSetupChanged", [&](const platform::DistributedNotification& n) {
    announced.push_back(n.object);
  }));

  const pid_t agent = startAgent();
  ASSERT_GT(agent, 0);
  ASSERT_TRUE(spinUntil([&] { return !announced.empty(); })) << "the agent tells the window it is there";
  EXPECT_EQ(announced.front(), std::optional<std::string>(backgroundID));

  // A copy of the agent asks the running one for its own grants. The answer
  // must come within the request's three seconds, which an agent still busy
  // starting up misses under the sanitizers' slowness: the copy asks again.
  auto status = installation_->run(installation_->agentProgram(), {"--permission-status"});
  for (int again = 0; again < 4 && status.exit != 0; ++again) {
    status = installation_->run(installation_->agentProgram(), {"--permission-status"});
  }
  EXPECT_EQ(status.exit, 0) << status.err;
  EXPECT_EQ(json::Json::parse(status.out, nullptr, false),
            json::Json::parse(R"({"accessibility":true,"bundleID":")" + backgroundID +
                              R"(","connectionVerified":false,"inputMonitoring":false,"schema":1})"));

  // Ended by a quit, not a kill: a killed agent leaves its log reader running.
  ASSERT_TRUE(quitSettledAgent(agent)) << "the agent did not quit";
  started_.clear();
}

TEST_F(BackgroundAgentProcessTest, TheSettingsApplicationStartsItsAgentFromItsBundle) {
  const pid_t window = launchApp(root_ / "Contents/MacOS/Tarnwick", mac_.home());
  ASSERT_GT(window, 0) << "the settings application did not finish launching";
  started_.push_back(window);
  std::optional<pid_t> agent;
  ASSERT_TRUE(spinUntil(
      [&] {
        const ScopedHome home(mac_.home());
        for (const auto& application : platform::Workspace::runningApplications()) {
          if (application.bundleIdentifier == rootID_ + ".background" && application.finishedLaunching) {
            agent = application.pid;
          }
        }
        return agent.has_value();
      },
      30'000))
      << "the agent did not start";
  started_.push_back(*agent);
  EXPECT_TRUE(ControllerSocket::connect(endpoint_)) << "the agent serves the window";
  const auto records = platform::sim::readRecords(platform::sim::SimHome(mac_.home()), "launches.jsonl");
  ASSERT_TRUE(records && records->size() == 1u);
  EXPECT_EQ((*records)[0]["target"], agentBundle_.string());
  EXPECT_EQ((*records)[0]["result"], "launched");
  EXPECT_EQ((*records)[0]["caller"], window);

  // Known fault, left open: the shutdown stops when the model is busy, and
  // once the same quit has ended the agent, the window's checks keep failing
  // against it, each waiting for its socket, so the model is busy nearly all
  // the time and the window runs on. The quit here waits until both have
  // settled.
  ASSERT_TRUE(quitOnceSettled({{*agent, "--runtime-status"}, {window, "--settings-runtime-status"}}))
      << "the agent and the window did not both quit";
  EXPECT_EQ(exitStatusOf(window), 0);
  started_.clear();
}

TEST_F(BackgroundAgentProcessTest, APaneTheAgentCannotOpenIsShownInAnAlert) {
  const std::string pane = AppPermissionInfo::settingsURL(AppPermission::accessibility);
  ASSERT_EQ(mac_.sim({"fault", "add", "api:workspace.openURL", "--match", QString::fromStdString("url=" + pane),
                      "--count", "1", "--status", "1", "--quiet"})
                .exit,
            0);
  const platform::sim::SimClock macClock(platform::sim::SimHome(mac_.home()));
  const double now = std::chrono::duration<double>(macClock.wallNow()).count();
  const auto arguments =
      AppPermissionActions::backgroundLaunchArguments(AppPermission::accessibility, platform::crypto::newUuid(), now);

  auto errors = platform::makePipe();
  ASSERT_TRUE(errors);
  pid_t agent = -1;
  {
    const ScopedHome home(mac_.home());
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto spawned = platform::spawnProgram((agentBundle_ / "Contents/MacOS/Tarnwick Background").string(),
                                                arguments, std::nullopt, {-1, -1, errors->write.get()});
    ASSERT_TRUE(spawned);
    agent = *spawned;
  }
  started_.push_back(agent);
  errors->write.reset();
  ASSERT_TRUE(spinUntil([&] {
    const auto records = platform::sim::readRecords(platform::sim::SimHome(mac_.home()), "launches.jsonl");
    return records && !records->empty();
  }));
  const auto records = platform::sim::readRecords(platform::sim::SimHome(mac_.home()), "launches.jsonl");
  EXPECT_EQ((*records)[0]["via"], "openURL");
  EXPECT_EQ((*records)[0]["target"], pane);
  EXPECT_EQ((*records)[0]["result"], "refused");

  // The alert waits on the Mac for the person there, who presses its one button.
  json::Json alerts;
  ASSERT_TRUE(spinUntil([&] {
    const auto listed = mac_.sim({"alert", "list", "--json"});
    alerts = json::Json::parse(listed.out, nullptr, false);
    return alerts.is_array() && alerts.size() == 1;
  }, 30'000));
  EXPECT_EQ(alerts[0]["program"], "Tarnwick Background");
  EXPECT_EQ(alerts[0]["message"], "Could not open System Settings.");
  EXPECT_EQ(alerts[0]["buttons"], json::Json::parse(R"([{"title":"OK","enabled":true}])"));
  EXPECT_EQ(mac_.sim({"alert", "answer", QString::fromStdString(alerts[0]["id"].get<std::string>()), "OK"}).exit, 0);
  EXPECT_EQ(mac_.sim({"alert", "list", "--json"}).out, "[]\n");
  EXPECT_TRUE(ControllerSocket::connect(endpoint_)) << "the agent goes on serving";

  ASSERT_TRUE(quitSettledAgent(agent)) << "the agent did not quit";
  EXPECT_EQ(exitStatusOf(agent), 0);
  started_.clear();
  std::string stderrText;
  char buffer[512];
  for (ssize_t n; (n = ::read(errors->read.get(), buffer, sizeof(buffer))) > 0;) stderrText.append(buffer, n);
  // The stand-in's alert: its message and its informative text, a line each.
  EXPECT_NE(stderrText.find("Could not open System Settings.\nCould not open System Settings.\n"), std::string::npos)
      << stderrText;
}

TEST_F(BackgroundAgentProcessTest, ASecondAgentAsksTheFirstToQuitAndServesOnceItHasGone) {
  const pid_t first = startAgent();
  ASSERT_GT(first, 0);
  const pid_t second = startAgent();
  ASSERT_GT(second, 0) << "the second agent did not finish launching";
  ASSERT_TRUE(waitForExit(first, 30'000));
  EXPECT_EQ(exitStatusOf(first), 0);
  EXPECT_TRUE(ControllerSocket::connect(endpoint_)) << "the second agent serves";

  ASSERT_TRUE(quitSettledAgent(second)) << "the agent did not quit";
  EXPECT_EQ(exitStatusOf(second), 0);
  started_.clear();
}

TEST_F(BackgroundAgentProcessTest, AControllerThatIgnoresTheQuitKeepsTheAgentFromStarting) {
  // A lease-aware controller build of this user's, with the data directory
  // the agent uses, that never quits when asked.
  const fs::path holder = fs::path(mac_.home()) / "Applications/Holder.app";
  const std::string variant = "holder" + std::to_string(::getpid());
  makeFixtureBundle(holder, "com.vesk.Quorvane.debug." + variant, buildDirectory() / "tw_lease_holder", "Tarnwick",
                    "<key>QuorvaneBuildConfiguration</key><string>debug</string>"
                    "<key>QuorvaneBuildVariant</key><string>" +
                        variant +
                        "</string><key>QuorvaneControllerLeaseVersion</key><integer>1</integer>");
  fs::create_directories(holder / "Contents/Helpers");
  fs::copy_file(root_ / "Contents/Helpers/Tarnwick Helper", holder / "Contents/Helpers/Tarnwick Helper");
  const std::string data = mac_.home() + "/Library/Application Support/Quorvane";
  auto holderOutput = platform::makePipe();
  ASSERT_TRUE(holderOutput);
  pid_t holderPid = -1;
  {
    const ScopedHome home(mac_.home());
    const auto spawned = platform::spawnProgram((holder / "Contents/MacOS/Tarnwick").string(), {data, "ignore-quit"},
                                                std::nullopt, {-1, holderOutput->write.get(), -1});
    ASSERT_TRUE(spawned);
    holderPid = *spawned;
  }
  started_.push_back(holderPid);
  holderOutput->write.reset();
  ASSERT_EQ(firstLineFrom(holderOutput->read.get()).rfind("ready", 0), 0u);

  auto errors = platform::makePipe();
  ASSERT_TRUE(errors);
  pid_t agent = -1;
  {
    const ScopedHome home(mac_.home());
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto spawned = platform::spawnProgram((agentBundle_ / "Contents/MacOS/Tarnwick Background").string(), {},
                                                std::nullopt, {-1, -1, errors->write.get()});
    ASSERT_TRUE(spawned);
    agent = *spawned;
  }
  started_.push_back(agent);
  errors->write.reset();

  // The agent asked and is waiting; 20 s of the Mac's uptime later it gives up.
  ASSERT_EQ(firstLineFrom(holderOutput->read.get()), "quit ignored");
  ASSERT_EQ(mac_.sim({"clock", "advance", "21s"}).exit, 0);
  ASSERT_TRUE(waitForExit(agent, 30'000));
  EXPECT_EQ(exitStatusOf(agent), 1);
  std::string stderrText;
  char buffer[512];
  for (ssize_t n; (n = ::read(errors->read.get(), buffer, sizeof(buffer))) > 0;) stderrText.append(buffer, n);
  EXPECT_NE(stderrText.find("사용 중인 앱의 작업이 끝난 뒤 다시 실행해 주세요.\n"), std::string::npos) << stderrText;
  EXPECT_FALSE(fs::exists(endpoint_)) << "it never served";
  started_ = {holderPid};
}

}  // namespace
}  // namespace tw::testing
