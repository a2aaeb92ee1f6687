// Requests the helper serves itself, asked of the installed helper (or a copy
// of it in a staged bundle) as a process of a simulated Mac: the desk-edit
// queue with the controller it opens, notices, the display-off relay to the
// application and the blanking hold.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "contracts/display_blanking_channel.hpp"
#include "contracts/display_blanking_ready.hpp"
#include "desk/desk_signals.hpp"
#include "desk/desk_storage.hpp"
#include "rpc/rpc_request.hpp"
#include "model/testing_screens.hpp"
#include "platform/runtime/files/data_directory.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/cli/testing_gamma_tables.hpp"
#include "platform/runtime/processes/spawn.hpp"
#include "platform/runtime/files/testing_build_paths.hpp"
#include "platform/runtime/tasks/testing_event_loop.hpp"
#include "platform/runtime/processes/testing_wait_for_exit.hpp"
#include "platform/mac/services/tool.hpp"
#include "tests/fixture_bundle.hpp"
#include "tests/process_environment.hpp"
#include "tests/simulated_mac.hpp"

extern char** environ;

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEditID = "6F1C3E5A-9B2D-4C7E-8A1F-0D2B3C4E5F60";
constexpr const char* kAgentMacPath = "/Applications/Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app";
constexpr const char* kMarker = "tw.test.marker";

std::string errorReply(const std::string& error) { return R"({"ok":false,"error":")" + error + "\"}\n"; }

void writeStagedScript(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  fs::permissions(path, fs::perms::owner_all);
}

DeskEdit deskEdit() {
  DeskEdit edit;
  edit.id = kEditID;
  edit.baseRevision = "empty";
  edit.screens = {testing::makeScreen("mac", "U1", {0, 0, 1920, 1080})};
  return edit;
}

std::string submitRequest() {
  RPCRequest request;
  request.operation = "submitDeskEdit";
  request.protocolVersion = 2;
  request.deskEdit = deskEdit();
  return request.toJson().dump();
}

class HelperRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(installedHelper_)) << "build with scripts/build";
    fs::create_directories(applications());
    const auto made = platform::sim::runCommand(
        {"mac", "init", "--quiet", "--home", home(), "--applications", applications().string()});
    ASSERT_EQ(made.exit, 0) << made.err;
    scopedHome_ = std::make_unique<testing::ScopedHome>(home());
    const auto session = platform::sim::runCommand(
        {"mac", "set", "session-env", "QT_QPA_PLATFORM=offscreen", "--quiet", "--home", home()});
    ASSERT_EQ(session.exit, 0) << session.err;
    const auto bus = platform::notificationBusFolder();
    ASSERT_TRUE(bus) << bus.error();
    center_ = std::make_unique<platform::DistributedCenter>(*bus);
    for (const auto name : {DeskSignals::deskEdit, DeskSignals::remoteChanged, std::string_view(kMarker)}) {
      ASSERT_TRUE(center_->observe(std::string(name), [this](const auto& n) { received_.push_back(n.name); }));
    }
  }

  void TearDown() override {
    for (const pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, WNOHANG);
    }
    if (const auto records = platform::sim::readRecords(mac_, "launches.jsonl")) {
      for (const auto& record : *records) {
        if (record["pid"].is_number_integer()) ::kill(record["pid"].get<pid_t>(), SIGKILL);
      }
    }
    center_.reset();
    if (const auto run = platform::runFolder()) fs::remove_all(*run);
    scopedHome_.reset();
  }

  std::string home() const { return dir_.path().toStdString(); }
  fs::path applications() const { return fs::path(dir_.path().toStdString()) / "Applications"; }
  fs::path root() const { return applications() / "Tarnwick.app"; }
  fs::path agent() const { return root() / "Contents/Library/LoginItems/Tarnwick Background.app"; }
  fs::path stub() const { return testing::buildDirectory() / "tw_app_stub"; }

  // The installed application with its helper, running as `entries` say.
  void stageApplication(const std::string& entries) const {
    testing::makeFixtureBundle(root(), "com.vesk.Quorvane", stub(), "Tarnwick",
                               "<key>CFBundleExecutable</key><string>Tarnwick</string>" + entries);
    writeStagedScript(root() / "Contents/Helpers/Tarnwick Helper", "#!/bin/sh\n");
  }
  void stageAgent() const {
    testing::makeFixtureBundle(agent(), "com.vesk.Quorvane.background", stub(), "Tarnwick Background",
                               "<key>CFBundleExecutable</key><string>Tarnwick Background</string>"
                               "<key>QuorvaneBackgroundController</key><true/>"
                               "<key>QuorvaneBuildConfiguration</key><string>release</string>");
  }

  // One request to `helper` (the installed one by default) as a process of
  // this Mac; its standard output.
  std::string ask(const std::string& request, const fs::path& helper = {}) const {
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home()));
    process.setProcessEnvironment(environment);
    process.start(QString::fromStdString((helper.empty() ? installedHelper_ : helper).string()), {});
    if (!process.waitForStarted(10'000)) return "not started";
    process.write(QByteArray::fromStdString(request));
    process.closeWriteChannel();
    if (!process.waitForFinished(30'000)) {
      process.kill();
      process.waitForFinished();
      return "did not finish";
    }
    return process.readAllStandardOutput().toStdString();
  }
  json::Json askJson(const std::string& request) const {
    return json::Json::parse(ask(request), nullptr, /*allow_exceptions=*/false);
  }

  // The notices that arrived, once everything posted so far has.
  std::vector<std::string> notices() {
    (void)center_->post(kMarker);
    EXPECT_TRUE(testing::spinUntil([&] { return !received_.empty() && received_.back() == kMarker; }));
    auto out = received_;
    if (!out.empty()) out.pop_back();
    received_.clear();
    return out;
  }

  std::vector<json::Json> records(const char* log) const {
    auto read = platform::sim::readRecords(mac_, log);
    return read ? *read : std::vector<json::Json>{};
  }

  // Starts an application executable of a staged bundle as a process of this Mac.
  void startApplication(const fs::path& executable) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    const auto pid = platform::spawnProgram(executable.string(), {}, environment, {});
    ASSERT_TRUE(pid);
    started_.push_back(*pid);
  }

  testing::TestApplication app_;
  QTemporaryDir dir_;
  platform::sim::SimHome mac_{home()};
  std::unique_ptr<testing::ScopedHome> scopedHome_;
  std::unique_ptr<platform::DistributedCenter> center_;
  std::vector<std::string> received_;
  std::vector<pid_t> started_;
  const fs::path installedHelper_ =
      fs::path(platform::buildDirectory()) / "Tarnwick.app/Contents/Helpers/Tarnwick Helper";
};

TEST_F(HelperRequestsTest, HelloListsTheCapabilitiesAndNamesMatchExactly) {
  EXPECT_EQ(ask(R"({"operation":"hello","token":"x"})"),
            R"({"ok":true,"capabilities":["shared-settings-v2","conditional-recovery-v2","sync-hints-v1",)"
            R"("persistent-reads-v1","observation-stamp-v1","display-blanking-v1","mac-power-settings-v1",)"
            R"("mac-power-session-v1","screen-rotation-v1","shortcut-settings-v1","shortcut-settings-v2",)"
            R"("shortcut-settings-v3"]})"
            "\n");
  EXPECT_EQ(ask(R"({"operation":"Hello"})"), errorReply("지원하지 않는 요청입니다."));
}

TEST_F(HelperRequestsTest, ASyncHintPostsOneRemoteChange) {
  EXPECT_EQ(ask(R"({"operation":"syncHint"})"), "{\"ok\":true}\n");
  EXPECT_EQ(notices(), std::vector<std::string>{std::string(DeskSignals::remoteChanged)});
}

TEST_F(HelperRequestsTest, DeskEditStatusTellsAMissingJobFromABrokenOne) {
  EXPECT_EQ(ask(R"({"operation":"deskEditStatus","token":")" + std::string(kEditID) + "\"}"),
            "{\"ok\":true,\"details\":\"missing\"}\n");

  const fs::path file = dataDirectory() / "desk-edits" / (std::string(kEditID) + ".json");
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "{not json";
  const auto broken = askJson(R"({"operation":"deskEditStatus","token":")" + std::string(kEditID) + "\"}");
  EXPECT_EQ(broken["ok"], false);
  ASSERT_TRUE(broken["error"].is_string());
  EXPECT_NE(broken["error"], "missing");

  for (const char* operation : {"deskEditStatus", "cancelDeskEdit"}) {
    EXPECT_EQ(ask(R"({"operation":")" + std::string(operation) + "\"}"), errorReply("배치 요청 번호가 없습니다."))
        << operation;
  }
}

TEST_F(HelperRequestsTest, ANewEditOpensTheAgentOnceAndARunningAgentIsAController) {
  stageApplication("");
  stageAgent();
  const auto first = askJson(submitRequest());
  EXPECT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["deskJob"]["state"], "pending");
  const auto calls = records("calls.jsonl");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["persona"], "open");
  EXPECT_EQ(calls[0]["argv"], (json::Json{"-g", agent().string()}));
  const auto launches = records("launches.jsonl");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["target"], kAgentMacPath);
  EXPECT_EQ(launches[0]["result"], "launched");
  // The agent starts with the session's environment, not the helper's.
  ASSERT_TRUE(launches[0]["pid"].is_number_integer());
  const auto environment = testing::environmentOf(launches[0]["pid"].get<pid_t>());
  EXPECT_NE(std::find(environment.begin(), environment.end(), "QT_QPA_PLATFORM=offscreen"), environment.end());
  for (const auto& entry : environment) {
    const std::string name = entry.substr(0, entry.find('='));
    EXPECT_TRUE(name == "PATH" || name == "HOME" || name == "USER" || name == "LOGNAME" || name == "QT_QPA_PLATFORM")
        << entry;
  }
  EXPECT_EQ(notices(), std::vector<std::string>{std::string(DeskSignals::deskEdit)});

  // The agent it opened now runs: the same pending edit opens nothing more,
  // and the controller is told again.
  EXPECT_EQ(askJson(submitRequest())["deskJob"]["state"], "pending");
  EXPECT_EQ(records("calls.jsonl").size(), 1u);
  EXPECT_EQ(notices(), std::vector<std::string>{std::string(DeskSignals::deskEdit)});
}

TEST_F(HelperRequestsTest, WithoutTheAgentTheApplicationIsOpened) {
  stageApplication("");
  EXPECT_EQ(askJson(submitRequest())["ok"], true);
  const auto launches = records("launches.jsonl");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["target"], "/Applications/Tarnwick.app");
  EXPECT_EQ(launches[0]["activates"], false);
}

TEST_F(HelperRequestsTest, ARunningSettingsClientIsNoController) {
  stageApplication("<key>QuorvaneBackgroundControllerEnabled</key><true/>");
  stageAgent();
  startApplication(root() / "Contents/MacOS/Tarnwick");
  EXPECT_EQ(askJson(submitRequest())["ok"], true);
  const auto launches = records("launches.jsonl");
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0]["target"], kAgentMacPath);
}

TEST_F(HelperRequestsTest, AFailedOpenCancelsTheQueuedEdit) {
  stageApplication("");
  const auto fault = platform::sim::runCommand(
      {"fault", "add", "program:open", "--exit", "1", "--stderr", "E", "--home", home(), "--quiet"});
  ASSERT_EQ(fault.exit, 0) << fault.err;
  EXPECT_EQ(ask(submitRequest()), errorReply("E"));
  const auto job = DeskStorage(dataDirectory()).job(kEditID);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->state, "cancelled");
  EXPECT_TRUE(notices().empty());
}

TEST_F(HelperRequestsTest, AFinishedEditOpensAndPostsNothing) {
  stageApplication("");
  const DeskStorage store(dataDirectory(), {});
  ASSERT_TRUE(store.submit(deskEdit()));
  ASSERT_TRUE(store.mark(kEditID, "applying", std::nullopt));
  ASSERT_TRUE(store.mark(kEditID, "applied", std::nullopt));
  EXPECT_EQ(askJson(submitRequest())["deskJob"]["state"], "applied");
  EXPECT_TRUE(records("calls.jsonl").empty());
  EXPECT_TRUE(notices().empty());

  EXPECT_EQ(ask(R"({"operation":"submitDeskEdit","protocolVersion":2})"), errorReply("저장할 배치가 없습니다."));
}

TEST_F(HelperRequestsTest, OpenStartsABundleOnceAndRefusesWhatIsNoApplication) {
  stageApplication("");
  stageAgent();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(testing::runBuilt("sim-bin/open", {"-g", agent().c_str()}, home()).exit, 0);
  const auto launches = records("launches.jsonl");
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0]["result"], "launched");
  EXPECT_EQ(launches[1]["result"], "alreadyRunning");

  const std::string missing = (applications() / "Missing.app").string();
  fs::create_directories(applications() / "Plain.app");
  for (const std::string& target : {missing, (applications() / "Plain.app").string()}) {
    const auto refused = testing::runBuilt("sim-bin/open", {"-g", QString::fromStdString(target)}, home());
    EXPECT_EQ(refused.exit, 1);
    EXPECT_EQ(refused.err, "The application " + target + " cannot be opened.\n");
  }
}

// The display-off relay, through a copy of the helper in a staged bundle
// whose application executable is a script.
class DisplayOffRelayTest : public HelperRequestsTest {
 protected:
  fs::path relayRoot() const { return fs::path(dir_.path().toStdString()) / "Relay.app"; }
  fs::path relayHelper() const { return relayRoot() / "Contents/Helpers/Tarnwick Helper"; }
  void SetUp() override {
    HelperRequestsTest::SetUp();
    fs::create_directories(relayHelper().parent_path());
    fs::copy_file(installedHelper_, relayHelper());
  }
  void application(const std::string& name, const std::string& body) const {
    writeStagedScript(relayRoot() / "Contents/MacOS" / name, "#!/bin/sh\n" + body);
  }
  static std::string request(const std::string& token) {
    return R"({"operation":"setDisplayBlanking","protocolVersion":2,"token":")" + token + "\"}";
  }
};

TEST_F(DisplayOffRelayTest, TheApplicationsAnswerIsTheReply) {
  const std::string arguments = (relayRoot() / "arguments").string();
  struct Case {
    const char* what;
    std::string body;
    std::string token;
    std::string reply;
  };
  const Case cases[] = {
      {"ok", "echo \"$@\" > '" + arguments + "'; printf '{\"ok\":true}'", "off",
       R"({"ok":true,"details":"display-blanking-applied-v1"})"
       "\n"},
      {"an error", R"(printf '{"ok":false,"error":"X"}')", "on", errorReply("X")},
      {"nothing", "", "on", errorReply("화면 끄기를 확인하지 못했습니다.")},
      {"ok not true", R"(printf '{"ok":"true"}')", "on", errorReply("화면 끄기를 확인하지 못했습니다.")},
      {"a failure", "printf ' boom \\n' >&2; exit 1", "on", errorReply("boom")},
      {"another token", "printf '{\"ok\":true}'", "dim",
       errorReply("화면 끄기를 사용하려면 이 Mac의 앱을 업데이트해 주세요.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    application("Tarnwick", c.body);
    EXPECT_EQ(ask(request(c.token), relayHelper()), c.reply);
  }
  std::ifstream in(arguments);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "--display-blanking off");
}

TEST_F(DisplayOffRelayTest, TheOlderExecutableStandsInAndALooseHelperHasNoApplication) {
  application("Quorvane", R"(printf '{"ok":false,"error":"older"}')");
  EXPECT_EQ(ask(request("off"), relayHelper()), errorReply("older")) << "no Tarnwick";
  application("Tarnwick", R"(printf '{"ok":true}')");
  fs::permissions(relayRoot() / "Contents/MacOS/Tarnwick", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ask(request("off"), relayHelper()), errorReply("older")) << "Tarnwick not executable";

  const fs::path loose = fs::path(dir_.path().toStdString()) / "loose/Tarnwick Helper";
  fs::create_directories(loose.parent_path());
  fs::copy_file(installedHelper_, loose);
  EXPECT_EQ(ask(request("off"), loose), errorReply("앱 실행 경로를 확인하지 못했습니다."));
}

TEST_F(HelperRequestsTest, TheBlankingHoldRunsInAnyArgumentPosition) {
  auto input = platform::makePipe().value();
  auto output = platform::makePipe().value();
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  const auto pid = platform::spawnProgram(installedHelper_.string(), {"x", "--hold-display-blanking"}, environment,
                                          {input.read.get(), output.write.get(), -1});
  ASSERT_TRUE(pid);
  started_.push_back(*pid);
  input.read.reset();
  output.write.reset();

  const auto leases = DisplayBlankingChannel::receive(output.read.get(), 10);
  ASSERT_TRUE(leases);
  ASSERT_TRUE(DisplayBlankingChannel::send("g", input.write.get()));
  const auto holding = DisplayBlankingChannel::receive(output.read.get(), 10);
  ASSERT_TRUE(holding);
  EXPECT_EQ(json::decode<DisplayBlankingReady>(*holding).value(), (DisplayBlankingReady{true, std::nullopt, std::nullopt}));
  EXPECT_EQ(testing::gammaTableKinds(mac_), (std::vector<std::string>{"black", "black"}));

  input.write.reset();
  ASSERT_TRUE(testing::waitForExit(*pid, 10'000));
  int status = -1;
  ::waitpid(*pid, &status, 0);
  started_.clear();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(testing::gammaTableKinds(mac_), (std::vector<std::string>{"identity", "identity"}));
}

}  // namespace
}  // namespace tw
