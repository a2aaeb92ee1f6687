// Login items and opening applications on a simulated Mac: the
// `tarnwick-sim login-items` commands, the platform's login items over
// login-items.json, the workspace's "already running" rule, and the native
// hooks of starting at login bound to both.

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <signal.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/common/app_login_item.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/services/sim_login_items.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/state/state_file.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/process_environment.hpp"
#include "tests/simulated_mac.hpp"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Status = platform::LoginItemStatus;

class LoginItemsSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(applications());
    const auto made = platform::sim::runCommand(
        {"mac", "init", "--quiet", "--home", home(), "--applications", applications().string()});
    ASSERT_EQ(made.exit, 0) << made.err;
    scopedHome_ = std::make_unique<testing::ScopedHome>(home());
  }
  void TearDown() override {
    for (const auto& record : launches()) {
      if (record["pid"].is_number_integer()) ::kill(record["pid"].get<pid_t>(), SIGKILL);
    }
    if (const auto run = platform::runFolder()) fs::remove_all(*run);
    scopedHome_.reset();
  }

  std::string home() const { return dir_.path().toStdString(); }
  fs::path applications() const { return fs::path(home()) / "Applications"; }
  fs::path root() const { return applications() / "Tarnwick.app"; }
  fs::path agent() const { return root() / "Contents/Library/LoginItems/Tarnwick Background.app"; }
  platform::sim::CommandResult sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home(), "--quiet"});
    return platform::sim::runCommand(words);
  }
  std::vector<json::Json> launches() const {
    auto records = platform::sim::readRecords(platform::sim::SimHome(home()), "launches.jsonl");
    return records ? std::move(*records) : std::vector<json::Json>{};
  }
  // The environment the staged agent starts with when opened (sorted); the
  // agent is ended again. An opener's own variable never reaches it.
  std::vector<std::string> environmentOpened() const {
    ::setenv("TW_OPENER_ONLY", "1", 1);
    const auto opened = platform::Workspace::openApplication(agent().string(), {}, false, false);
    ::unsetenv("TW_OPENER_ONLY");
    if (!opened || !*opened) return std::vector<std::string>{"not opened"};
    auto seen = testing::environmentOf(**opened);
    std::sort(seen.begin(), seen.end());
    ::kill(**opened, SIGKILL);
    EXPECT_TRUE(testing::spinUntil([&] {
      const auto running = platform::Workspace::runningApplications();
      return std::none_of(running.begin(), running.end(), [&](const auto& app) { return app.pid == **opened; });
    }));
    return seen;
  }
  // The Mac's login session, `mac.json`'s "sessionEnvironment" (null when absent).
  json::Json session() const {
    const auto mac = platform::sim::readStateFile(platform::sim::SimHome(home()).path("mac.json"));
    return mac && mac->contains("sessionEnvironment") ? (*mac)["sessionEnvironment"] : json::Json();
  }
  void stageAgent() const {
    testing::makeFixtureBundle(agent(), "org.example.tw.background", testing::buildDirectory() / "tw_app_stub",
                               "Tarnwick Background",
                               "<key>CFBundleExecutable</key><string>Tarnwick Background</string>"
                               "<key>QuorvaneBackgroundController</key><true/>");
  }

  testing::TestApplication application_;
  QTemporaryDir dir_;
  std::unique_ptr<testing::ScopedHome> scopedHome_;
};

TEST_F(LoginItemsSimTest, StatusesAndInjectedErrorsComeFromTheFile) {
  platform::sim::SimLoginItems items(platform::sim::SimHome{home()});
  EXPECT_EQ(items.status("org.example.tw.login"), Status::notRegistered);
  ASSERT_TRUE(items.registerService("org.example.tw.login"));
  EXPECT_EQ(items.status("org.example.tw.login"), Status::enabled);

  EXPECT_EQ(sim({"login-items", "set", "org.example.tw.login", "requiresApproval"}).exit, 0);
  ASSERT_TRUE(items.registerService("org.example.tw.login"));
  EXPECT_EQ(items.status("org.example.tw.login"), Status::requiresApproval);  // still waits for the user

  EXPECT_EQ(sim({"login-items", "fail", "unregister", "org.example.tw.login", "Not permitted"}).exit, 0);
  const auto refused = items.unregisterService("org.example.tw.login");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not permitted");
  EXPECT_EQ(items.status("org.example.tw.login"), Status::requiresApproval);
  EXPECT_EQ(sim({"login-items", "fail", "unregister", "org.example.tw.login", "none"}).exit, 0);
  ASSERT_TRUE(items.unregisterService("org.example.tw.login"));
  EXPECT_EQ(items.status("org.example.tw.login"), Status::notRegistered);

  EXPECT_EQ(sim({"login-items", "set", "org.example.tw", "notFound"}).exit, 0);
  EXPECT_FALSE(items.registerService("org.example.tw"));
  EXPECT_EQ(sim({"login-items", "set", "org.example.tw", "on"}).exit, 2);
  EXPECT_EQ(sim({"login-items", "set", "schema", "enabled"}).exit, 2);

  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& record : launches()) calls.emplace_back(record["via"], record["result"]);
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::string>>{{"loginItems.register", "done"},
                                                                       {"loginItems.register", "done"},
                                                                       {"loginItems.unregister", "error"},
                                                                       {"loginItems.unregister", "done"},
                                                                       {"loginItems.register", "error"}}));
}

TEST_F(LoginItemsSimTest, OpeningARunningApplicationStartsNoSecondCopy) {
  stageAgent();
  const auto first = platform::Workspace::openApplication(agent().string(), {"--show-controls"}, false, false);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);
  ASSERT_TRUE(testing::spinUntil([&] {
    for (const auto& application : platform::Workspace::runningApplications()) {
      if (application.pid == **first) return application.bundleIdentifier == "org.example.tw.background";
    }
    return false;
  }));
  const auto second = platform::Workspace::openApplication(agent().string(), {}, true, false);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  const auto missing = platform::Workspace::openApplication((applications() / "Missing.app").string(), {}, false, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The application " + (applications() / "Missing.app").string() + " cannot be opened.");

  const auto records = launches();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["via"], "workspace");
  EXPECT_EQ(records[0]["result"], "launched");
  EXPECT_EQ(records[0]["arguments"], json::Json::array({"--show-controls"}));
  EXPECT_EQ(records[0]["activates"], false);
  EXPECT_EQ(records[1]["result"], "alreadyRunning");
  EXPECT_EQ(records[2]["result"], "error");
}

// An opened application starts with the session's environment: the opener's
// PATH, HOME, USER and LOGNAME and the Mac's session variables, nothing else
// of the opener's.
TEST_F(LoginItemsSimTest, AnOpenedApplicationStartsWithTheSessionEnvironment) {
  stageAgent();
  EXPECT_EQ(sim({"mac", "set", "session-env", "HOME=/elsewhere"}).exit, 2);
  EXPECT_EQ(sim({"mac", "set", "session-env", "1NAME=x"}).exit, 2);
  EXPECT_EQ(sim({"mac", "set", "session-env", "NAME"}).exit, 2);
  ASSERT_EQ(sim({"mac", "set", "session-env", "QT_QPA_PLATFORM=offscreen", "TW_EMPTY="}).exit, 0);
  std::vector<std::string> openers;
  for (const char* name : {"HOME", "LOGNAME", "PATH", "USER"}) {
    if (const char* value = std::getenv(name)) openers.push_back(std::string(name) + "=" + value);
  }
  auto expected = openers;
  expected.insert(expected.end(), {"QT_QPA_PLATFORM=offscreen", "TW_EMPTY="});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(environmentOpened(), expected);

  ASSERT_EQ(sim({"mac", "set", "session-env", "none"}).exit, 0);
  EXPECT_EQ(environmentOpened(), openers);
}

// A Mac made in a desktop session hands that session's display to every
// application it opens, as a login session does, and nothing else of the
// maker's; `mac set session-env` replaces it. A Mac made without a display
// (the fixture's, since tests run offscreen) has none.
TEST_F(LoginItemsSimTest, AMacMadeInADesktopSessionOpensItsApplicationsOnThatDisplay) {
  stageAgent();
  EXPECT_TRUE(session().is_null()) << session().dump();

  fs::remove_all(fs::path(home()) / ".tarnwick-sim");
  QProcess init;
  auto environment = QProcessEnvironment::systemEnvironment();
  for (const QString& name : environment.keys()) {
    if (name.startsWith("QT_") || name.startsWith("XDG_") || name == "XAUTHORITY") environment.remove(name);
  }
  environment.insert("HOME", QString::fromStdString(home()));
  environment.insert("DISPLAY", ":78");
  environment.insert("XDG_RUNTIME_DIR", "/run/user/4242");
  environment.insert("QT_QPA_PLATFORM", "xcb");
  environment.insert("TW_NOT_OF_THE_SESSION", "1");
  init.setProcessEnvironment(environment);
  init.start(QString::fromStdString((testing::buildDirectory() / "tarnwick-sim").string()),
             {"mac", "init", "--applications", QString::fromStdString(applications().string())});
  const auto made = testing::finishProgram(init);
  ASSERT_EQ(made.exit, 0) << made.err;
  EXPECT_NE(made.out.find("show on this session's display (DISPLAY=:78)"), std::string::npos) << made.out;
  const json::Json display = {{"DISPLAY", ":78"}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_RUNTIME_DIR", "/run/user/4242"}};
  EXPECT_EQ(session(), display);
  const auto opened = environmentOpened();
  for (const char* entry : {"DISPLAY=:78", "QT_QPA_PLATFORM=xcb", "XDG_RUNTIME_DIR=/run/user/4242"}) {
    EXPECT_NE(std::find(opened.begin(), opened.end(), entry), opened.end()) << entry;
  }
  EXPECT_EQ(std::find(opened.begin(), opened.end(), "TW_NOT_OF_THE_SESSION=1"), opened.end());

  ASSERT_EQ(sim({"mac", "set", "session-env", "QT_QPA_PLATFORM=offscreen"}).exit, 0);
  EXPECT_EQ(session(), (json::Json{{"QT_QPA_PLATFORM", "offscreen"}}));
}

// An opened application that ends in failure leaves its exit status or
// signal and the first lines it wrote to standard error in the record of
// launches; one that is ended by someone else, or ends well, leaves no
// second record.
TEST_F(LoginItemsSimTest, AnApplicationThatEndsInFailureIsRecordedWithWhatItSaid) {
  stageAgent();
  const auto ended = [](pid_t pid) {
    return testing::spinUntil([&] {
      const auto running = platform::Workspace::runningApplications();
      return std::none_of(running.begin(), running.end(), [&](const auto& app) { return app.pid == pid; });
    });
  };
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--fail", "0"}}) {
    const auto opened = platform::Workspace::openApplication(agent().string(), arguments, false, false);
    ASSERT_TRUE(opened && *opened);
    if (arguments.empty()) ::kill(**opened, SIGTERM);
    ASSERT_TRUE(ended(**opened));
  }

  struct Case {
    std::vector<std::string> arguments;
    json::Json exitStatus;
    json::Json signal;
    std::vector<std::string> said;
  };
  const std::vector<Case> cases = {
      {{"--fail", "3"}, 3, nullptr, {"app stub: cannot start", "second line"}},
      {{"--crash"}, nullptr, SIGABRT, {"app stub: crashing"}},
  };
  for (const auto& [arguments, exitStatus, signal, said] : cases) {
    SCOPED_TRACE(arguments.front());
    const auto opened = platform::Workspace::openApplication(agent().string(), arguments, false, false);
    ASSERT_TRUE(opened && *opened);
    json::Json failed;
    ASSERT_TRUE(testing::spinUntil([&] {
      const auto records = launches();
      if (records.empty() || records.back()["result"] != "failed") return false;
      failed = records.back();
      return true;
    }));
    EXPECT_EQ(failed["pid"], **opened);
    EXPECT_EQ(failed["target"], launches().front()["target"]);
    EXPECT_EQ(failed["arguments"], json::Json(arguments));
    EXPECT_EQ(failed["exitStatus"], exitStatus);
    EXPECT_EQ(failed["signal"], signal);
    EXPECT_EQ(failed["standardError"], json::Json(said));
  }
  // The two ends that were no failure came before the failures and left
  // nothing of their own.
  std::vector<std::string> results;
  for (const auto& record : launches()) results.push_back(record["result"]);
  EXPECT_EQ(results, (std::vector<std::string>{"launched", "launched", "launched", "failed", "launched", "failed"}));
}

TEST_F(LoginItemsSimTest, TheNativeHooksWorkOnTheSimulatedMac) {
  stageAgent();
  const AppBundle bundle{root(), {{"CFBundleIdentifier", std::string("org.example.tw")},
                                  {"QuorvaneBackgroundControllerEnabled", true},
                                  {"QuorvaneLoginLauncherEnabled", true}}};
  platform::sim::SimLoginItems items(platform::sim::SimHome{home()});
  EXPECT_EQ(sim({"login-items", "set", "org.example.tw.background", "enabled"}).exit, 0);
  const auto hooks = AppLoginItem::nativeHooks(bundle, items);
  EXPECT_EQ(hooks.status(AppLoginItem::Role::legacyBackground), Status::enabled);
  EXPECT_EQ(hooks.status(AppLoginItem::Role::launcher), Status::notRegistered);
  EXPECT_TRUE(AppLoginItem::needsMigration(hooks.status));
  ASSERT_TRUE(hooks.registerLauncher());
  EXPECT_EQ(items.status("org.example.tw.login"), Status::enabled);
  EXPECT_EQ(AppLoginItem::status(bundle, items), Status::enabled);

  auto unregistered = QCoro::waitFor(hooks.unregister(AppLoginItem::Role::legacyBackground));
  EXPECT_TRUE(unregistered);
  EXPECT_EQ(items.status("org.example.tw.background"), Status::notRegistered);

  // The agent is opened in the background, and only once.
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(QCoro::waitFor(hooks.restartController()));
  const auto records = launches();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0]["target"], "org.example.tw.login");
  EXPECT_EQ(records[1]["target"], "org.example.tw.background");
  EXPECT_EQ(records[2]["via"], "workspace");
  EXPECT_EQ(records[2]["activates"], false);
  EXPECT_EQ(records[2]["arguments"], json::Json::array());
  EXPECT_EQ(records[2]["result"], "launched");
  EXPECT_EQ(records[3]["result"], "alreadyRunning");
}

}  // namespace
}  // namespace tw
