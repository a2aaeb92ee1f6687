// A lock change that needs the Mac's login password, end to end: a settings
// client's power page, the installation's running background agent, the
// real helper and the simulated Mac's password, with the password alert
// answered from outside as a person at the Mac would. The password must end
// up nowhere but where it was typed.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/json_coding.hpp"
#include "links/controller_socket.hpp"
#include "platform/sim/state_file.hpp"
#include "platform/testing_build_paths.hpp"
#include "platform/testing_files.hpp"
#include "platform/unique_fd.hpp"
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

class MacPowerPasswordEndToEnd : public EventLoopTest {
 protected:
  void SetUp() override {
    EventLoopTest::SetUp();
    ASSERT_TRUE(mac_.initialized());
    ASSERT_TRUE(AgentInstallation::available()) << "not installed; build with scripts/build";
    if (ControllerSocket::connect(ControllerSocket::endpoint("com.vesk.Quorvane"))) {
      GTEST_SKIP() << "a live controller answers at the product's endpoint";
    }
    ASSERT_EQ(mac_.sim({"auth", "lock-change-needs-password", "on"}).exit, 0);
    ASSERT_EQ(runBuilt("tarnwick-sim", {"auth", "password", "set"}, mac_.home(), std::string(kLoginPassword) + "\n").exit,
              0);
    ASSERT_EQ(mac_.sim({"power", "lock-delay", "60"}).exit, 0);

    installation_.emplace(mac_, "");
    const fs::path built = buildDirectory() / "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
    fs::copy_file(built, installation_->root / "Contents/Helpers/Tarnwick Helper",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(buildDirectory() / "tw_power_client", client(), fs::copy_options::overwrite_existing);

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
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 60'000) {
      const auto run = mac_.sim({"alert", "list", "--json"});
      const auto alerts = json::Json::parse(run.out, nullptr, false);
      if (alerts.is_array() && alerts.size() == 1) return alerts[0];
      if (client_.state() == QProcess::NotRunning) break;
    }
    ADD_FAILURE() << "no alert; the client said " << client_.readAllStandardOutput().toStdString();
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

}  // namespace
}  // namespace tw::testing
