// The installed settings application on a simulated Mac of two displays, as
// a person starts it: it opens its background agent and its settings window,
// answers status requests from other processes, and `--quit` ends both.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/launched_app.hpp"
#include "tests/settled_model.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

class SettingsWindowProcessTest : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_EQ(mac_.sim({"display", "add", "--external"}).exit, 0) << "a Mac of two displays";
    // The agent the settings application opens starts with the session's
    // environment, which has no display.
    ASSERT_EQ(mac_.sim({"mac", "set", "session-env", "QT_QPA_PLATFORM=offscreen", "QT_QUICK_BACKEND=software"}).exit,
              0);
    const fs::path installed = buildDirectory() / "Tarnwick.app/Contents";
    const fs::path app = installed / "MacOS/Tarnwick";
    const fs::path agent = installed / "Library/LoginItems/Tarnwick Background.app/Contents/MacOS/Tarnwick Background";
    ASSERT_TRUE(fs::exists(app) && fs::exists(agent)) << "not installed; build with scripts/build";

    // The settings application and its agent, as a debug build of their own
    // so that no other test shares their names.
    const std::string variant = "window" + std::to_string(::getpid());
    rootID_ = "com.vesk.Quorvane.debug." + variant;
    const std::string build = "<key>QuorvaneBuildConfiguration</key><string>debug</string>"
                              "<key>QuorvaneBuildVariant</key><string>" +
                              variant +
                              "</string>"
                              "<key>QuorvaneControllerLeaseVersion</key><integer>1</integer>";
    build_ = build;
    app_ = app;
    root_ = fs::path(mac_.home()) / "Applications/Tarnwick.app";
    install(/*withAgent=*/true);
    const fs::path agentBundle = root_ / "Contents/Library/LoginItems/Tarnwick Background.app";
    makeFixtureBundle(agentBundle, rootID_ + ".background", agent, "Tarnwick Background",
                      "<key>CFBundleExecutable</key><string>Tarnwick Background</string>"
                      "<key>QuorvaneBackgroundController</key><true/>" +
                          build);
    fs::create_directories(root_ / "Contents/Helpers");
    std::ofstream(root_ / "Contents/Helpers/Tarnwick Helper") << "#!/bin/sh\nexit 1\n";
    fs::permissions(root_ / "Contents/Helpers/Tarnwick Helper", fs::perms::owner_all);
  }
  // The root application: a settings application that uses the agent, or a
  // controller of its own.
  void install(bool withAgent) const {
    makeFixtureBundle(root_, rootID_, app_, "Tarnwick",
                      "<key>CFBundleExecutable</key><string>Tarnwick</string>"
                      "<key>CFBundleName</key><string>Tarnwick</string>" +
                          std::string(withAgent ? "<key>QuorvaneBackgroundControllerEnabled</key><true/>" : "") +
                          build_);
  }

  // Asks the running root application for its own status until it reports
  // one settings window; the last report.
  json::Json statusWithOneWindow() const {
    json::Json report;
    spinUntil(
        [&] {
          const auto status = app({"--settings-runtime-status"});
          if (status.exit != 0) return false;
          report = json::Json::parse(status.out, nullptr, /*allow_exceptions=*/false);
          // The window's first connection check must have ended: a quit
          // during it is refused (see the agent tests' quit of a window).
          return report.is_object() && report.value("settingsWindows", 0) == 1 && report.contains("model") &&
                 report["model"].value("busy", true) == false;
        },
        30'000);
    return report;
  }

  void TearDown() override {
    for (const pid_t pid : processesOf({rootID_, rootID_ + ".background"})) ::kill(pid, SIGKILL);
  }

  // The running processes of these bundles.
  std::vector<pid_t> processesOf(const std::vector<std::string>& identifiers) const {
    const ScopedHome home(mac_.home());
    std::vector<pid_t> found;
    for (const auto& application : platform::Workspace::runningApplications()) {
      if (!application.bundleIdentifier) continue;
      for (const auto& identifier : identifiers) {
        if (*application.bundleIdentifier == identifier) found.push_back(application.pid);
      }
    }
    return found;
  }

  // The processes the Mac started as it opened the agent's bundle. Other
  // processes of that bundle are children a program runs from it (the focus
  // key's holder), not agents.
  std::vector<pid_t> openedAgents() const {
    const std::string agent = (root_ / "Contents/Library/LoginItems/Tarnwick Background.app").string();
    const auto records = platform::sim::readRecords(platform::sim::SimHome(mac_.home()), "launches.jsonl");
    std::vector<pid_t> opened;
    for (const auto& record : records ? *records : std::vector<json::Json>()) {
      if (record.value("target", std::string()) == agent && record.value("result", std::string()) == "launched") {
        opened.push_back(record.value("pid", pid_t(0)));
      }
    }
    return opened;
  }

  // Runs the settings application with `args` to its end, from another process.
  ProgramRun app(const QStringList& args) const {
    return runApplicationProgram(root_ / "Contents/MacOS/Tarnwick", args, mac_.home());
  }

  static int exitStatusOf(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  SimulatedMac mac_;
  std::string rootID_;
  std::string build_;
  fs::path app_;
  fs::path root_;
};

TEST_F(SettingsWindowProcessTest, TheApplicationStartsItsAgentAndShowsOneSettingsWindowUntilQuit) {
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  const pid_t settings = launchApp(root_ / "Contents/MacOS/Tarnwick", mac_.home());
  ASSERT_GT(settings, 0) << "the settings application did not finish launching";

  // One agent, opened by the settings application.
  std::vector<pid_t> agents;
  EXPECT_TRUE(spinUntil([&] { return !(agents = openedAgents()).empty(); }, 30'000));
  ASSERT_EQ(agents.size(), 1u);
  const auto running = processesOf({rootID_ + ".background"});
  EXPECT_NE(std::find(running.begin(), running.end(), agents[0]), running.end()) << "the agent runs";

  const auto report = statusWithOneWindow();
  ASSERT_EQ(report.value("settingsWindows", 0), 1) << report.dump();
  EXPECT_EQ(report.value("processRole", ""), "settings");
  ASSERT_TRUE(modelSettled(root_ / "Contents/MacOS/Tarnwick", "--runtime-status", mac_.home()))
      << "the agent did not settle";

  const auto quit = app({"--quit"});
  EXPECT_EQ(quit.exit, 0) << quit.err;
  ASSERT_TRUE(waitForExit(settings, 30'000));
  EXPECT_EQ(exitStatusOf(settings), 0);
  ASSERT_TRUE(waitForExit(agents[0], 30'000));
  EXPECT_TRUE(processesOf({rootID_, rootID_ + ".background"}).empty());
}

// An agent that cannot start, on a Mac whose login session has no display,
// says why in the record of launches, which is where a person finds it: no
// window of its own shows, and the settings window only learns that its
// agent never answers.
TEST_F(SettingsWindowProcessTest, AnAgentThatCannotStartLeavesItsReasonInTheRecordOfLaunches) {
  ASSERT_EQ(mac_.sim({"mac", "set", "session-env", "none"}).exit, 0);
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  const pid_t settings = launchApp(root_ / "Contents/MacOS/Tarnwick", mac_.home());
  ASSERT_GT(settings, 0) << "the settings application did not finish launching";

  json::Json failed;
  ASSERT_TRUE(spinUntil(
      [&] {
        const auto records = platform::sim::readRecords(platform::sim::SimHome(mac_.home()), "launches.jsonl");
        if (!records) return false;
        for (const auto& record : *records) {
          if (record.value("result", "") == "failed") failed = record;
        }
        return failed.is_object();
      },
      30'000));
  EXPECT_TRUE(failed["target"].get<std::string>().ends_with("/Tarnwick Background.app")) << failed.dump();
  EXPECT_EQ(failed["exitStatus"], 1);
  EXPECT_EQ(failed["signal"], nullptr);
  ASSERT_FALSE(failed["standardError"].empty());
  EXPECT_EQ(failed["standardError"][0],
            "Tarnwick Background needs a display server to show its windows: none is set (DISPLAY, WAYLAND_DISPLAY); "
            "QT_QPA_PLATFORM=offscreen runs it without one.");

  // The window's first read waits out its agent's socket; a quit is taken
  // once it has given up.
  ASSERT_EQ(statusWithOneWindow().value("settingsWindows", 0), 1);
  const auto quit = app({"--quit"});
  EXPECT_EQ(quit.exit, 0) << quit.err;
  ASSERT_TRUE(waitForExit(settings, 30'000));
  // Under the sanitizers a call left waiting for the agent would leak, and
  // the leak report would end the process with another status.
  EXPECT_EQ(exitStatusOf(settings), 0);
}

TEST_F(SettingsWindowProcessTest, AControllerOfItsOwnShowsItsSettingsWindowToo) {
  install(/*withAgent=*/false);
  ::setenv("QT_QUICK_BACKEND", "software", 1);
  const pid_t controller = launchApp(root_ / "Contents/MacOS/Tarnwick", mac_.home());
  ASSERT_GT(controller, 0) << "the controller did not finish launching";

  const auto report = statusWithOneWindow();
  ASSERT_EQ(report.value("settingsWindows", 0), 1) << report.dump();
  EXPECT_EQ(report.value("processRole", ""), "legacy-controller");
  EXPECT_TRUE(openedAgents().empty()) << "a controller starts no agent";

  const auto quit = app({"--quit"});
  EXPECT_EQ(quit.exit, 0) << quit.err;
  ASSERT_TRUE(waitForExit(controller, 30'000));
  EXPECT_EQ(exitStatusOf(controller), 0);
}

}  // namespace
}  // namespace tw::testing
