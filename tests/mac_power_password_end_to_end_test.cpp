// A lock change that needs the Mac's login password, end to end: a settings
// client's power page, the installation's running background agent, the
// real helper and the simulated Mac's password, with the password alert
// answered from outside as a person at the Mac would. The password must end
// up nowhere but where it was typed. Once through a small client of the
// power model, once through the installed settings application's own Mac
// settings page, used through its test hook.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/power/views/mac_power_settings_panel_probe.hpp"
#include "base/json_coding.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/files/testing_files.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "platform/sim/state/state_file.hpp"
#include "tests/agent_installation.hpp"
#include "tests/launched_app.hpp"
#include "tests/simulated_mac.hpp"

namespace tw::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kLoginPassword[] = "Lx-7q!pw";
constexpr char kWrongLoginPassword[] = "Qz-3k?no";

// Reads every process's command line, over and over, until stopped, and
// keeps those that hold the password.
class CommandLineWatch {
 public:
  CommandLineWatch() : watcher_([this] { watch(); }) {}
  ~CommandLineWatch() { stop(); }
  void stop() {
    stopped_ = true;
    if (watcher_.joinable()) watcher_.join();
  }
  const std::set<std::string>& found() const { return found_; }
  int rounds() const { return rounds_; }

 private:
  void watch() {
    while (!stopped_) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const platform::UniqueFd file(::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) continue;
        std::string line(4096, '\0');
        const ssize_t got = ::read(file.get(), line.data(), line.size());
        if (got <= 0) continue;
        line.resize(static_cast<size_t>(got));
        if (line.find(kLoginPassword) != std::string::npos) found_.insert(line);
      }
      ++rounds_;
      std::this_thread::yield();
    }
  }

  std::atomic<bool> stopped_ = false;
  std::atomic<int> rounds_ = 0;
  std::set<std::string> found_;
  std::thread watcher_;
};

// The installed settings application's Mac settings page, through the
// page's test hook: one line for requests, one that is told what the page
// shows whenever that changes.
class SettingsPageHook {
 public:
  explicit SettingsPageHook(std::string path) : path_(std::move(path)) {
    QObject::connect(&watch_, &QLocalSocket::readyRead, [this] {
      while (watch_.canReadLine()) {
        const auto line = json::Json::parse(watch_.readLine().toStdString(), nullptr, false);
        if (line.is_object() && line.contains("page")) page_ = line["page"];
      }
    });
  }

  // Both lines, once the page listens.
  bool connect() {
    if (!spinUntil([&] { return fs::exists(path_); }, 60'000)) return false;
    for (QLocalSocket* socket : {&commands_, &watch_}) {
      socket->connectToServer(QString::fromStdString(path_));
      if (!socket->waitForConnected(10'000)) return false;
    }
    watch_.write(R"({"action":"watch"})"
                 "\n");
    return spinUntil([&] { return page_.is_object(); }, 30'000);
  }

  // One request and its reply.
  json::Json request(const json::Json& request) {
    commands_.write(QByteArray::fromStdString(request.dump() + "\n"));
    if (!commands_.waitForBytesWritten(10'000)) return json::Json();
    while (!commands_.canReadLine()) {
      if (!commands_.waitForReadyRead(30'000)) return json::Json();
    }
    return json::Json::parse(commands_.readLine().toStdString(), nullptr, false);
  }
  json::Json chooseLockDelay(int64_t seconds) {
    return request({{"action", "choose"}, {"picker", "lock"}, {"seconds", seconds}});
  }

  // What the page shows once `shows` holds of it; what it last showed when
  // that does not come.
  json::Json until(const std::function<bool(const json::Json&)>& shows) {
    spinUntil([&] { return page_.is_object() && shows(page_); }, 90'000);
    return page_;
  }

 private:
  std::string path_;
  QLocalSocket commands_;
  QLocalSocket watch_;
  json::Json page_;
};

// The lock picker's value on `page`, or null.
json::Json shownLockDelay(const json::Json& page) {
  return page["pickers"].contains("lock") ? page["pickers"]["lock"]["seconds"] : json::Json();
}
// The page's alert message, or null.
json::Json shownAlert(const json::Json& page) { return page["alert"].is_object() ? page["alert"]["message"] : json::Json(); }

class MacPowerPasswordEndToEnd : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    ASSERT_EQ(mac_.sim({"auth", "lock-change-needs-password", "on"}).exit, 0);
    ASSERT_EQ(runBuilt("tarnwick-sim", {"auth", "password", "set"}, mac_.home(), std::string(kLoginPassword) + "\n").exit,
              0);
    ASSERT_EQ(mac_.sim({"power", "lock-delay", "60"}).exit, 0);

    installation_.emplace(mac_, "");
    const fs::path built = buildDirectory() / "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
    fs::copy_file(built, installation_->root / "Contents/Helpers/Tarnwick Helper",
                  fs::copy_options::overwrite_existing);

    agentErrors_ = errors_.filePath("agent.err").toStdString();
    const int errorFd = ::open(agentErrors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errorFd, 0);
    agent_ = launchApp(installation_->agentProgram(), mac_.home(), 30'000, errorFd);
    ::close(errorFd);
    ASSERT_GT(agent_, 0) << "the agent did not finish launching";
  }
  void TearDown() override {
    if (agent_ > 0) {
      ::kill(agent_, SIGTERM);
      ::waitpid(agent_, nullptr, 0);
    }
    EventLoopTest::TearDown();
  }

  fs::path client() const { return installation_->root / "Contents/MacOS/Tarnwick"; }
  // The power model's small client in the settings application's place.
  void installPowerClient() const {
    fs::copy_file(buildDirectory() / "tw_power_client", client(), fs::copy_options::overwrite_existing);
  }

  // Starts the settings client's change of the lock delay to `seconds`.
  void startChange(int64_t seconds) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(mac_.home()));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    client_.setProcessEnvironment(environment);
    client_.start(QString::fromStdString(client().string()), {QString::number(seconds)});
    ASSERT_TRUE(client_.waitForStarted(10'000));
  }

  // The client's alert, once it is listed.
  json::Json alert() {
    return listedAlert([this] { return client_.state() != QProcess::NotRunning; },
                       [this] { return client_.readAllStandardOutput().toStdString(); });
  }
  // The one alert listed on the Mac, once there is one and while `running`.
  json::Json listedAlert(const std::function<bool()>& running, const std::function<std::string()>& said) const {
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < testing::realTimeLimit(60'000)) {
      const auto run = mac_.sim({"alert", "list", "--json"});
      const auto alerts = json::Json::parse(run.out, nullptr, false);
      if (alerts.is_array() && alerts.size() == 1) return alerts[0];
      if (!running()) break;
    }
    ADD_FAILURE() << "no alert; the client said " << said();
    return json::Json::object();
  }

  ProgramRun answer(const json::Json& shown, const QStringList& words, const std::string& input = {}) const {
    QStringList args = {"alert", "answer", QString::fromStdString(shown.value("id", ""))};
    args += words;
    return runBuilt("tarnwick-sim", args, mac_.home(), input);
  }

  // The client's one line, once it has ended.
  json::Json outcome() {
    EXPECT_TRUE(client_.waitForFinished(90'000));
    const std::string out = client_.readAllStandardOutput().toStdString();
    clientErrors_ += client_.readAllStandardError().toStdString();
    const auto line = json::Json::parse(out, nullptr, false);
    EXPECT_TRUE(line.is_object()) << out;
    EXPECT_EQ(line.value("ended", false), true) << out;
    return line;
  }

  json::Json storedLockDelay() const {
    return platform::sim::readStateFile(mac_.home() + "/.tarnwick-sim/power.json").value()["lockDelay"];
  }
  SimulatedMac mac_;
  std::optional<AgentInstallation> installation_;
  QTemporaryDir errors_;  // outside the Mac's home
  std::string agentErrors_;
  std::string clientErrors_;
  pid_t agent_ = -1;
  QProcess client_;
};

TEST_F(MacPowerPasswordEndToEnd, TheTypedPasswordChangesTheLockAndStaysWhereItWasTyped) {
  installPowerClient();
  CommandLineWatch commandLines;

  // Cancelled: the change ends there, with no error.
  startChange(300);
  auto shown = alert();
  EXPECT_EQ(shown["message"], "Change Mac settings");
  const std::string prompt = shown.value("informativeText", "");
  EXPECT_EQ(prompt.rfind("Enter the login password for ", 0), 0u) << prompt;
  EXPECT_NE(prompt.find(". Lock-setting authorization is reused for up to 5 minutes."), std::string::npos) << prompt;
  EXPECT_EQ(shown["fields"][0]["label"], "Mac login password") << shown.dump();
  EXPECT_EQ(shown["buttons"], json::Json::parse(R"([{"title":"Change","enabled":true},{"title":"Cancel","enabled":true}])"));
  auto answered = answer(shown, {"Cancel"});
  EXPECT_EQ(answered.exit, 0) << answered.err;
  std::string answerErrors = answered.err;
  auto line = outcome();
  EXPECT_EQ(line["error"], nullptr);
  EXPECT_EQ(line["lockDelay"], 60);
  EXPECT_EQ(storedLockDelay(), 60);

  // The wrong password: refused by the Mac, the lock unchanged.
  startChange(300);
  shown = alert();
  answered = answer(shown, {"Change", "--field", "Mac login password"}, std::string(kWrongLoginPassword) + "\n");
  EXPECT_EQ(answered.exit, 0) << answered.err;
  answerErrors += answered.err;
  line = outcome();
  EXPECT_EQ(line["error"], "이 Mac의 로그인 암호를 확인하지 못했습니다.");
  EXPECT_EQ(line["lockDelay"], 60);
  EXPECT_EQ(storedLockDelay(), 60);

  // The right one: confirmed, in the Mac's settings and the page's snapshot.
  startChange(300);
  shown = alert();
  answered = answer(shown, {"Change", "--field", "Mac login password"}, std::string(kLoginPassword) + "\n");
  EXPECT_EQ(answered.exit, 0) << answered.err;
  answerErrors += answered.err;
  line = outcome();
  EXPECT_EQ(line["error"], nullptr);
  EXPECT_EQ(line["lockDelay"], 300);
  EXPECT_EQ(storedLockDelay(), 300);

  // The lock authorization is reused for a while: no alert this time.
  startChange(900);
  line = outcome();
  EXPECT_EQ(line["error"], nullptr);
  EXPECT_EQ(line["lockDelay"], 900);
  EXPECT_EQ(storedLockDelay(), 900);

  commandLines.stop();
  EXPECT_GT(commandLines.rounds(), 0);
  EXPECT_TRUE(commandLines.found().empty()) << *commandLines.found().begin();

  // Nowhere on the Mac: data directory, caches, the simulated Mac's own
  // records and alert files, logs.
  for (const auto& entry : fs::recursive_directory_iterator(mac_.home())) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(fileContents(entry.path()).find(kLoginPassword), std::string::npos) << entry.path();
  }
  EXPECT_EQ(clientErrors_.find(kLoginPassword), std::string::npos) << clientErrors_;
  EXPECT_EQ(answerErrors.find(kLoginPassword), std::string::npos) << answerErrors;
  ::kill(agent_, SIGTERM);
  ::waitpid(agent_, nullptr, 0);
  agent_ = -1;
  EXPECT_EQ(fileContents(agentErrors_).find(kLoginPassword), std::string::npos) << fileContents(agentErrors_);
}

TEST_F(MacPowerPasswordEndToEnd, TheSettingsPageAsksForThePasswordAndShowsTheNewLockDelay) {
  // This Mac knows its own device on the desk, so that its displays can be
  // read and the canvas selects one of them.
  const fs::path data = fs::path(mac_.home()) / "Library/Application Support/Quorvane";
  fs::create_directories(data);
  std::ofstream(data / "own-device.txt") << mac_.deviceID() << "\n";

  // The installed settings application, a client of the running agent.
  QTemporaryDir hookFolder;
  ASSERT_TRUE(hookFolder.isValid());
  const std::string hookPath = hookFolder.filePath("page").toStdString();
  const std::string appErrors = errors_.filePath("app.err").toStdString();
  const int errorFd = ::open(appErrors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(errorFd, 0);
  ::setenv(MacPowerSettingsPanelProbe::variable, hookPath.c_str(), 1);
  const pid_t app = launchApp(client(), mac_.home(), 30'000, errorFd);
  ::unsetenv(MacPowerSettingsPanelProbe::variable);
  ::close(errorFd);
  ASSERT_GT(app, 0) << "the settings application did not finish launching";
  struct Ending {
    pid_t pid;
    ~Ending() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } ending{app};
  const auto running = [app] { return ::waitpid(app, nullptr, WNOHANG) == 0; };
  const auto said = [&] { return fileContents(appErrors); };

  SettingsPageHook page(hookPath);
  ASSERT_TRUE(page.connect()) << said();
  auto shown = page.until([](const json::Json& page) {
    return page["slot"] == "editor" && shownLockDelay(page) == 60 && page["pickers"]["lock"]["enabled"] == true;
  });
  ASSERT_EQ(shownLockDelay(shown), 60) << shown.dump() << said()
                                       << installation_->app({"--settings-runtime-status"}).out;

  // Another lock delay in the picker: the Mac asks for the password.
  auto reply = page.chooseLockDelay(300);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  auto asked = listedAlert(running, said);
  EXPECT_EQ(asked["message"], "Change Mac settings");
  EXPECT_EQ(asked["fields"][0]["label"], "Mac login password") << asked.dump();

  // The wrong password: the page's alert says so, the lock is unchanged.
  auto answered = answer(asked, {"Change", "--field", "Mac login password"}, std::string(kWrongLoginPassword) + "\n");
  EXPECT_EQ(answered.exit, 0) << answered.err;
  shown = page.until([](const json::Json& page) {
    return !shownAlert(page).is_null() && page["busy"] == false && shownLockDelay(page) == 60;
  });
  EXPECT_EQ(shown["alert"]["title"], "Could not change Mac settings") << shown.dump();
  EXPECT_EQ(shownAlert(shown), "이 Mac의 로그인 암호를 확인하지 못했습니다.") << shown.dump();
  EXPECT_EQ(shownLockDelay(shown), 60) << "back to the Mac's value";
  EXPECT_EQ(storedLockDelay(), 60);
  reply = page.chooseLockDelay(300);
  EXPECT_EQ(reply["ok"], false) << "the alert covers the page";
  reply = page.request({{"action", "press"}, {"item", "alertOK"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  shown = page.until([](const json::Json& page) { return shownAlert(page).is_null(); });
  ASSERT_TRUE(shownAlert(shown).is_null()) << shown.dump();

  // The right one: the page shows the new delay after the confirmation's read.
  reply = page.chooseLockDelay(300);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  asked = listedAlert(running, said);
  answered = answer(asked, {"Change", "--field", "Mac login password"}, std::string(kLoginPassword) + "\n");
  EXPECT_EQ(answered.exit, 0) << answered.err;
  shown = page.until([](const json::Json& page) { return page["busy"] == false && shownLockDelay(page) == 300; });
  EXPECT_EQ(shownLockDelay(shown), 300) << shown.dump() << said();
  EXPECT_TRUE(shownAlert(shown).is_null()) << shown.dump();
  EXPECT_EQ(storedLockDelay(), 300);
  EXPECT_EQ(said().find(kLoginPassword), std::string::npos) << said();
}

}  // namespace
}  // namespace tw::testing
