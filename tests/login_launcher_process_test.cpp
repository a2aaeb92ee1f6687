// The installed login item `Tarnwick Login` run as the platform runs it at
// login, on a simulated Mac whose applications folder holds a copy of the
// installed tree: it opens the real background agent beside its own bundle
// without activating it, once, and quits; it reports a failed open in one
// line; and nothing its starter controls changes what it opens.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/app_login_item.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/services/sim_login_items.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "tests/sim_process.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAgentID = "com.vesk.Quorvane.background";
constexpr const char* kLoginItems = "Contents/Library/LoginItems";

class LoginLauncherProcess : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    const fs::path installed = buildDirectory() / "Tarnwick.app";
    ASSERT_TRUE(fs::exists(installed / kLoginItems / "Tarnwick Login.app/Contents/MacOS/Tarnwick Login"))
        << "not installed; build with scripts/build";
    fs::create_directories(applications());
    fs::copy(installed, root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto made = platform::sim::runCommand(
        {"mac", "init", "--quiet", "--home", home(), "--applications", applications().string()});
    ASSERT_EQ(made.exit, 0) << made.err;
    // The agent the launcher opens starts with the session's environment,
    // which has no display.
    const auto session = platform::sim::runCommand(
        {"mac", "set", "session-env", "QT_QPA_PLATFORM=offscreen", "--quiet", "--home", home()});
    ASSERT_EQ(session.exit, 0) << session.err;
    scopedHome_ = std::make_unique<ScopedHome>(home());
  }
  void TearDown() override {
    for (const auto& application : platform::Workspace::runningApplications()) {
      if (application.bundleIdentifier != kAgentID) continue;
      ::kill(application.pid, SIGTERM);
      if (!waitForExit(application.pid, 30'000)) ::kill(application.pid, SIGKILL);
    }
    if (const auto run = platform::runFolder()) fs::remove_all(*run);
    scopedHome_.reset();
  }

  std::string home() const { return dir_.path().toStdString(); }
  fs::path applications() const { return fs::path(home()) / "Applications"; }
  fs::path root() const { return applications() / "Tarnwick.app"; }
  fs::path launcherBundle() const { return root() / kLoginItems / "Tarnwick Login.app"; }
  fs::path launcher() const { return launcherBundle() / "Contents/MacOS/Tarnwick Login"; }
  fs::path agentBundle() const { return root() / kLoginItems / "Tarnwick Background.app"; }
  fs::path agentExecutable() const { return agentBundle() / "Contents/MacOS/Tarnwick Background"; }

  // How the platform starts a login item: the program alone, in this Mac's
  // session, which has no display.
  static QProcessEnvironment loginEnvironment(const std::string& home) {
    QProcessEnvironment environment;
    environment.insert("HOME", QString::fromStdString(home));
    environment.insert("PATH", qEnvironmentVariable("PATH"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("LANG", "C.UTF-8");
    return environment;
  }

  struct Start {
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
  };
  Start login(const fs::path& program) const {
    return {QString::fromStdString(program.string()), {}, loginEnvironment(home())};
  }
  ProgramRun run(const Start& how) const {
    QProcess process;
    process.setProcessEnvironment(how.environment);
    process.start(how.program, how.arguments);
    return finishProgram(process);
  }

  // The running agents: the processes of the agent's bundle that no other
  // of them started. An agent runs children from its own bundle now and then
  // (they never finish launching); they are part of it, not second agents.
  std::vector<platform::RunningApplication> agents() const {
    std::vector<platform::RunningApplication> ofBundle;
    for (const auto& application : platform::Workspace::runningApplications())
      if (application.bundleIdentifier == kAgentID) ofBundle.push_back(application);
    std::vector<platform::RunningApplication> found;
    for (const auto& application : ofBundle) {
      const pid_t parent = parentOf(application.pid);
      const bool child = std::any_of(ofBundle.begin(), ofBundle.end(),
                                     [&](const platform::RunningApplication& other) { return other.pid == parent; });
      if (!child) found.push_back(application);
    }
    return found;
  }
  // The parent of `pid` (the fourth field of its stat, after the command in
  // parentheses); 0 when it cannot be read.
  static pid_t parentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
  }
  // Waits until exactly one agent has finished launching.
  bool oneAgentRuns() const {
    return spinUntil([&] {
      const auto running = agents();
      return running.size() == 1 && running.front().finishedLaunching;
    }, 30'000);
  }
  void stopAgents() const {
    for (const auto& application : agents()) {
      ::kill(application.pid, SIGTERM);
      if (!waitForExit(application.pid, 30'000)) ::kill(application.pid, SIGKILL);
    }
  }

  // The workspace's opens recorded on this Mac, as "result target arguments… activates".
  std::vector<std::string> opens() const {
    std::vector<std::string> found;
    const auto records = platform::sim::readRecords(platform::sim::SimHome(home()), "launches.jsonl");
    if (!records) return found;
    for (const auto& record : *records) {
      if (record["via"] != "workspace") continue;
      std::string line = record["result"].get<std::string>() + " " + record["target"].get<std::string>();
      for (const auto& argument : record["arguments"]) line += " " + argument.get<std::string>();
      line += record["activates"] == true ? " activates" : " in the background";
      found.push_back(line);
    }
    return found;
  }
  std::string opened(const std::string& result) const {
    return result + " /Applications/Tarnwick.app/" + kLoginItems + "/Tarnwick Background.app in the background";
  }

  // The row of a normal login, for a launcher started as `how`.
  void expectAgentOpened(const Start& how) {
    const ProgramRun done = run(how);
    EXPECT_EQ(done.exit, 0) << done.err;
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, "");
    ASSERT_TRUE(oneAgentRuns());
    EXPECT_EQ(agents().front().executableURL, agentExecutable().string());
    EXPECT_EQ(opens(), std::vector<std::string>{opened("launched")});
  }

  QTemporaryDir dir_;
  std::unique_ptr<ScopedHome> scopedHome_;
};

TEST_F(LoginLauncherProcess, OpensTheAgentInTheBackgroundOnceAndQuits) {
  expectAgentOpened(login(launcher()));
  const pid_t agent = agents().front().pid;

  const ProgramRun again = run(login(launcher()));
  EXPECT_EQ(again.exit, 0) << again.err;
  EXPECT_EQ(again.out + again.err, "");
  EXPECT_EQ(opens(), (std::vector<std::string>{opened("launched"), opened("alreadyRunning")}));
  ASSERT_EQ(agents().size(), 1u);
  EXPECT_EQ(agents().front().pid, agent);
}

TEST_F(LoginLauncherProcess, WhatItsStarterGivesItChangesNothing) {
  struct Case {
    std::string label;
    Start how;
  };
  Start withArguments = login(launcher());
  withArguments.arguments = {"--x", "y"};
  // Standard input closed, not merely at its end.
  Start withoutInput = login("/bin/bash");
  withoutInput.arguments = {"-c", "exec \"$0\" 0<&-", QString::fromStdString(launcher().string())};
  Start otherEnvironment = login(launcher());
  otherEnvironment.environment.remove("LANG");
  otherEnvironment.environment.insert("TW_EXTRA", "1");
  // A folder first in PATH holds programs of the agent's and the launcher's names that do nothing.
  const fs::path decoys = fs::path(home()) / "decoys";
  fs::create_directories(decoys);
  for (const char* name : {"Tarnwick Background", "Tarnwick Login", "open"}) {
    fs::copy_file("/usr/bin/true", decoys / name);
  }
  otherEnvironment.environment.insert("PATH", QString::fromStdString(decoys.string()) + ":" +
                                                  qEnvironmentVariable("PATH"));
  // A link to the executable, and another name in argv[0]: the agent beside
  // the real bundle still opens.
  const fs::path link = fs::path(home()) / "Tarnwick Login";
  fs::create_symlink(launcher(), link);
  Start throughLink = login(link);
  Start otherName = login("/bin/bash");
  otherName.arguments = {"-c", "exec -a \"$0\" \"$1\"", QString::fromStdString(home() + "/Other.app/Contents/MacOS/x"),
                         QString::fromStdString(launcher().string())};
  const Case cases[] = {{"arguments", withArguments},
                        {"standard input closed", withoutInput},
                        {"extra variables, decoys in PATH and no LANG", otherEnvironment},
                        {"a link to the executable", throughLink},
                        {"another argv[0]", otherName}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expectAgentOpened(c.how);
    stopAgents();
    fs::remove(fs::path(home()) / ".tarnwick-sim/launches.jsonl");
  }
}

TEST_F(LoginLauncherProcess, ReportsAnOpenThatFailsInOneLineAndStartsNothing) {
  const auto expectOneLine = [&](const ProgramRun& done, const std::string& line) {
    EXPECT_EQ(done.exit, 1);
    EXPECT_EQ(done.out, "");
    EXPECT_EQ(done.err, line + "\n");
    EXPECT_TRUE(agents().empty());
  };
  // Without the agent in the installation.
  const fs::path kept = fs::path(home()) / "Tarnwick Background.app";
  fs::rename(agentBundle(), kept);
  expectOneLine(run(login(launcher())), "The application " + agentBundle().string() + " cannot be opened.");
  fs::rename(kept, agentBundle());

  // The system refuses to open it.
  ASSERT_EQ(platform::sim::runCommand({"fault", "add", "api:workspace.openApplication", "--count", "1", "--status",
                                       "1", "--quiet", "--home", home()})
                .exit,
            0);
  expectOneLine(run(login(launcher())), "The application " + agentBundle().string() + " cannot be opened.");
  EXPECT_EQ(opens(), (std::vector<std::string>{
                         "error /Applications/Tarnwick.app/" + std::string(kLoginItems) +
                             "/Tarnwick Background.app in the background",
                         opened("refused")}));

  // A launcher bundle one folder too shallow names a folder without the agent.
  const fs::path shallow = root() / "Contents/Library/Tarnwick Login.app";
  fs::copy(launcherBundle(), shallow, fs::copy_options::recursive);
  expectOneLine(run(login(shallow / "Contents/MacOS/Tarnwick Login")),
                "The application " + (applications() / kLoginItems / "Tarnwick Background.app").string() +
                    " cannot be opened.");
}

TEST_F(LoginLauncherProcess, TheOpenAtLoginSwitchRegistersTheLauncherThatThenStartsTheAgent) {
  const fs::path plist = launcherBundle() / "Contents/Info.plist";
  bool loaded = false;
  const AppBundle bundle = AppBundle::at(launcherBundle(), &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(bundle.identifier(), "com.vesk.Quorvane.login");
  EXPECT_EQ(bundle.text("CFBundleExecutable"), "Tarnwick Login");
  EXPECT_EQ(bundle.text("CFBundleName"), "Tarnwick Login");
  EXPECT_TRUE(bundle.flag("LSUIElement"));
  EXPECT_TRUE(bundle.text("CFBundleShortVersionString"));
  const AppBundle main = AppBundle::at(root());
  EXPECT_TRUE(main.flag("QuorvaneLoginLauncherEnabled"));

  // The switch of the Mac settings page asks for this change of the
  // application's own bundle.
  const auto changed = start(AppLoginItem::setEnabled(true, main));
  ASSERT_TRUE(spinUntil([&] { return changed->has_value(); }));
  ASSERT_TRUE(**changed) << (*changed)->error().message;
  EXPECT_EQ(platform::sim::SimLoginItems(platform::sim::SimHome(home())).status("com.vesk.Quorvane.login"),
            platform::LoginItemStatus::enabled);
  const auto records = platform::sim::readRecords(platform::sim::SimHome(home()), "launches.jsonl");
  ASSERT_TRUE(records);
  ASSERT_FALSE(records->empty());
  EXPECT_EQ(records->back()["via"], "loginItems.register");
  EXPECT_EQ(records->back()["target"], "com.vesk.Quorvane.login");

  // At the next login the system starts it.
  expectAgentOpened(login(launcher()));
}

}  // namespace
}  // namespace tw::testing
