#include "app/shell/quorvane_app.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <regex>

#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "monitors/monitor_hardware.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/private_directory.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;

class MonitorHardwareDouble : public MonitorHardware {
 public:
  MonitorHardwareDouble() : MonitorHardware(false) {}

  std::vector<MonitorControlState> states;
  std::optional<std::string> failure;
  bool* closed = nullptr;

  QCoro::Task<Expected<std::vector<MonitorControlState>, MonitorError>> read(std::vector<Display> displays) override {
    if (failure) co_return Unexpected{MonitorError(QuorvaneError(*failure))};
    EXPECT_EQ(displays, MonitorHardware::displays());
    co_return states;
  }
  QCoro::Task<> close() override {
    if (closed) *closed = true;
    co_return;
  }
};

// The dispatcher over the test's own Mac: a private bus and temporary folder,
// the test's clock (every sleep moves it), captured output, and hooks that
// record what the role choice did.
class QuorvaneAppTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    bus_ = root_.path().toStdString() + "/bus";
    temporary_ = root_.path().toStdString() + "/tmp";
    ASSERT_TRUE(platform::makePrivateDirectory(bus_));
    ASSERT_TRUE(platform::makePrivateDirectory(temporary_));
    hooks_.installControllerClient = [this] { calls_.push_back("install"); };
    hooks_.refreshShortcuts = [this] { calls_.push_back("shortcuts"); };
    hooks_.startBackground = [this](std::function<void(const std::string&)> report) {
      calls_.push_back("start");
      report_ = std::move(report);
    };
    hooks_.showAlert = [this](const std::string& message) { calls_.push_back("alert " + message); };
    hooks_.acquireLease = [this](bool allowSwitch) {
      calls_.push_back(allowSwitch ? "lease switch" : "lease");
      return AppControllerLease::acquire(leaseFolder(), allowSwitch, 20, [this] { return running_; }, {}, clock_,
                                         [this](std::chrono::nanoseconds span) { clock_.advance(span); });
    };
    hooks_.makeModel = [this](std::optional<std::filesystem::path> storage, bool settingsClient) {
      madeStorage_ = storage;
      madeSettingsClient_ = settingsClient;
      return std::make_unique<QuorvaneModel>(std::nullopt, storage.value_or(storage_), std::nullopt, settingsClient,
                                             environment());
    };
  }

  std::string leaseFolder() const { return root_.path().toStdString() + "/data"; }

  // The settings application's bundle, the agent's, and a legacy
  // controller's (neither role key).
  static AppBundle settingsBundle() {
    return {"/Applications/Tarnwick.app",
            {{"CFBundleIdentifier", std::string("com.vesk.Quorvane")}, {"QuorvaneBackgroundControllerEnabled", true}}};
  }
  static AppBundle agentBundle() {
    return {"/Applications/Tarnwick.app/Contents/Library/LoginItems/Tarnwick Background.app",
            {{"CFBundleIdentifier", std::string("com.vesk.Quorvane.background")}, {"QuorvaneBackgroundController", true}}};
  }
  static AppBundle legacyBundle() {
    return {"/Applications/Tarnwick.app", {{"CFBundleIdentifier", std::string("com.vesk.Quorvane")}}};
  }

  QuorvaneApp::Outcome run(std::vector<std::string> options, AppBundle bundle = settingsBundle()) {
    out_.clear();
    err_.clear();
    options.insert(options.begin(), "/Applications/Tarnwick.app/Contents/MacOS/Tarnwick");
    QuorvaneAppEnvironment environment;
    environment.arguments = std::move(options);
    environment.bundle = std::move(bundle);
    environment.busFolder = bus_;
    environment.temporaryFolder = temporary_;
    environment.clock = &clock_;
    environment.sleep = [this](std::chrono::nanoseconds span) { clock_.advance(span); };
    environment.writeOutput = [this](std::string_view bytes) { out_.emplace_back(bytes); };
    environment.writeError = [this](std::string_view bytes) { err_ += bytes; };
    return QuorvaneApp::dispatch(environment, hooks_);
  }

  // Every name posted on the bus since `listen()`.
  void listen() {
    observer_ = std::make_unique<platform::DistributedCenter>(bus_);
    for (const char* name : {"com.vesk.Quorvane.quit", "com.vesk.Quorvane.background.quit",
                             "com.vesk.Quorvane.displayBlanking", "com.vesk.Quorvane.runtimeStatus",
                             "com.vesk.Quorvane.background.runtimeStatus"}) {
      ASSERT_TRUE(observer_->observe(name, [this](const platform::DistributedNotification& n) {
        posted_.push_back(n.name);
      }));
    }
  }
  std::vector<std::string> posted() {
    drain();
    return posted_;
  }

  std::string bus_, temporary_;
  QuorvaneAppHooks hooks_;
  std::vector<std::string> calls_;
  std::function<void(const std::string&)> report_;
  std::vector<AppControllerLease::Controller> running_;
  std::optional<std::optional<std::filesystem::path>> madeStorage_;
  bool madeSettingsClient_ = false;
  std::vector<std::string> out_;
  std::string err_;
  std::unique_ptr<platform::DistributedCenter> observer_;
  std::vector<std::string> posted_;
};

TEST_F(QuorvaneAppTest, RefusalsWriteTheirLineToStandardErrorAndExitOne) {
  struct Case {
    std::vector<std::string> options;
    AppBundle bundle;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--routing-bridge", "--quit"}, settingsBundle(), "Routing experiments are unavailable in this distribution.\n"},
      {{"--quit", "--routing-live-status"}, agentBundle(), "Routing experiments are unavailable in this distribution.\n"},
      {{"--hold-focus-key"}, settingsBundle(), "Focus-key ownership belongs to the background controller.\n"},
      {{"--hold-focus-key"}, legacyBundle(), "Focus-key ownership belongs to the background controller.\n"},
      {{"--debug-flight"}, settingsBundle(), "Debug flight recorder is unavailable in this build\n"},
      {{"--display-blanking", "bogus"}, settingsBundle(), "유효하지 않은 화면 끄기 요청입니다.\n"},
  };
  listen();
  for (const auto& c : cases) {
    const auto outcome = run(c.options, c.bundle);
    EXPECT_EQ(outcome.exitStatus, 1) << c.options[0];
    EXPECT_TRUE(out_.empty()) << c.options[0];
    EXPECT_EQ(err_, c.error);
  }
  // Neither the refused quit nor the refused blanking request was posted.
  EXPECT_TRUE(posted().empty());
  EXPECT_TRUE(calls_.empty());
}

TEST_F(QuorvaneAppTest, QuitPostsTheRootsNameAndThenTheAgentsFromEitherBundle) {
  listen();
  for (const auto& bundle : {settingsBundle(), agentBundle()}) {
    EXPECT_EQ(run({"--quit"}, bundle).exitStatus, 0);
    EXPECT_TRUE(out_.empty());
    EXPECT_EQ(err_, "");
  }
  EXPECT_EQ(posted(), (std::vector<std::string>{"com.vesk.Quorvane.quit", "com.vesk.Quorvane.background.quit",
                                                "com.vesk.Quorvane.quit", "com.vesk.Quorvane.background.quit"}));
}

TEST_F(QuorvaneAppTest, HoldFocusKeyRunsTheHolderOnlyInTheAgent) {
  bool held = false;
  hooks_.holdFocusKey = [&] { held = true; };
  EXPECT_EQ(run({"--hold-focus-key"}, agentBundle()).exitStatus, 0);
  EXPECT_TRUE(held);
  EXPECT_TRUE(out_.empty());
  EXPECT_EQ(err_, "");
}

TEST_F(QuorvaneAppTest, RequestsWithoutAnAnswerFailAfterTheirTimeLimits) {
  listen();
  const auto start = clock_.uptime();
  EXPECT_EQ(run({"--runtime-status"}).exitStatus, 1);
  EXPECT_EQ(err_, "실행 중인 앱의 진단 응답이 없습니다.\n");
  EXPECT_GE(clock_.uptime() - start, 3s);
  EXPECT_LT(clock_.uptime() - start, 4s);
  // In the settings application plain --runtime-status asks the agent;
  // --settings-runtime-status asks the running settings application.
  EXPECT_EQ(run({"--settings-runtime-status"}).exitStatus, 1);
  EXPECT_EQ(posted(), (std::vector<std::string>{"com.vesk.Quorvane.background.runtimeStatus",
                                                "com.vesk.Quorvane.runtimeStatus"}));

  const auto blankingStart = clock_.uptime();
  EXPECT_EQ(run({"--display-blanking", "off"}).exitStatus, 1);
  EXPECT_EQ(err_, "실행 중인 앱의 화면 끄기 응답이 없습니다.\n");
  EXPECT_GE(clock_.uptime() - blankingStart, 12s);
  EXPECT_LT(clock_.uptime() - blankingStart, 13s);
  EXPECT_EQ(posted().back(), "com.vesk.Quorvane.displayBlanking");
}

TEST_F(QuorvaneAppTest, DisplayBlankingCountsOnlyAsTheSecondToLastArgument) {
  listen();
  for (const auto& options : std::vector<std::vector<std::string>>{
           {"--display-blanking", "off", "extra", "--runtime-status"},
           {"--display-blanking", "off", "--runtime-status", "--display-blanking", "on"}}) {
    posted_.clear();
    EXPECT_EQ(run(options, legacyBundle()).exitStatus, 1);
    EXPECT_EQ(err_, "실행 중인 앱의 진단 응답이 없습니다.\n");
    EXPECT_EQ(posted(), std::vector<std::string>{"com.vesk.Quorvane.runtimeStatus"});
  }
}

TEST_F(QuorvaneAppTest, MonitorControlsPrintOnePrettyArrayWithSortedKeys) {
  bool closed = false;
  std::optional<std::string> failure;
  hooks_.makeMonitorHardware = [&](bool forceSoftwareDimming) {
    EXPECT_FALSE(forceSoftwareDimming);
    auto hardware = std::make_unique<MonitorHardwareDouble>();
    hardware->states = {{"37D8832A-2D66-02CA-B9F7-8F30A301B230", 1, "Studio", true, 0.5,
                         MonitorBrightnessMethod::native, 0.25, "Left"},
                        {"6A0F14D2-8C11-4E0B-9D35-1F2A3B4C5D6E", 7, "갤러리 모니터", false, 1,
                         MonitorBrightnessMethod::ddc, std::nullopt}};
    hardware->failure = failure;
    hardware->closed = &closed;
    return hardware;
  };
  EXPECT_EQ(run({"--read-monitor-controls"}).exitStatus, 0);
  EXPECT_EQ(err_, "");
  ASSERT_EQ(out_.size(), 2u);
  EXPECT_EQ(out_[0], R"([
  {
    "brightness": 0.5,
    "displayID": 1,
    "method": "native",
    "name": "Studio",
    "volume": 0.25
  },
  {
    "brightness": 1.0,
    "displayID": 7,
    "method": "ddc",
    "name": "갤러리 모니터",
    "volume": null
  }
])");
  EXPECT_EQ(out_[1], "\n");
  EXPECT_TRUE(closed);

  failure = "모니터를 읽지 못했습니다.";
  EXPECT_EQ(run({"--read-monitor-controls"}).exitStatus, 1);
  EXPECT_TRUE(out_.empty());
  EXPECT_EQ(err_, "모니터를 읽지 못했습니다.\n");
}

TEST_F(QuorvaneAppTest, SettingsClientWithoutOptionsUsesTheAgentAndTakesNoLease) {
  auto outcome = run({});
  ASSERT_FALSE(outcome.exitStatus);
  ASSERT_TRUE(outcome.app);
  EXPECT_EQ(calls_, (std::vector<std::string>{"shortcuts", "install", "start"}));
  EXPECT_FALSE(outcome.app->controllerLease);
  EXPECT_TRUE(madeSettingsClient_);
  EXPECT_EQ(*madeStorage_, std::nullopt);
  EXPECT_EQ(outcome.app->macSectionRequest(), 0);

  // The agent's reported failures show in the model while it lives.
  report_("백그라운드 제어기를 시작하지 못했습니다.");
  EXPECT_EQ(outcome.app->model->error.get(), std::optional<std::string>("백그라운드 제어기를 시작하지 못했습니다."));
  outcome.app.reset();
  report_("late");
}

TEST_F(QuorvaneAppTest, MacSettingsArgumentOpensTheMacSection) {
  auto outcome = run({"--mac-settings"});
  ASSERT_TRUE(outcome.app);
  EXPECT_EQ(outcome.app->macSectionRequest(), 1);
}

TEST_F(QuorvaneAppTest, LegacyControllerTakesTheLeaseAndAlertsWhenItCannot) {
  auto first = run({}, legacyBundle());
  ASSERT_TRUE(first.app);
  EXPECT_EQ(calls_, (std::vector<std::string>{"shortcuts", "lease switch"}));
  EXPECT_TRUE(first.app->controllerLease);
  EXPECT_FALSE(madeSettingsClient_);

  // With the lease held here and the clock moved by every wait, a second
  // start runs out of time and shows the alert.
  calls_.clear();
  const auto second = run({}, legacyBundle());
  EXPECT_EQ(second.exitStatus, 1);
  EXPECT_EQ(err_, "사용 중인 앱의 작업이 끝난 뒤 다시 실행해 주세요.\n");
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[2].rfind("alert ", 0), 0u);
}

TEST_F(QuorvaneAppTest, InspectFailsAtOnceWhileARunningControllerHoldsTheLease) {
  auto held = AppControllerLease::acquire(leaseFolder(), false, 0, [] { return std::vector<AppControllerLease::Controller>{}; });
  ASSERT_TRUE(held);
  running_ = {{.pid = 4242, .bundleID = "com.vesk.Quorvane", .leaseAware = true, .finishedLaunching = true}};
  const auto start = clock_.uptime();
  for (const auto& bundle : {settingsBundle(), legacyBundle()}) {
    calls_.clear();
    const auto outcome = run({"--inspect"}, bundle);
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_EQ(err_, "사용 중인 앱의 작업이 끝난 뒤 다시 실행해 주세요.\n");
    EXPECT_EQ(calls_, std::vector<std::string>{"lease"});  // no alert, no shortcuts
  }
  EXPECT_EQ(clock_.uptime(), start);
}

TEST_F(QuorvaneAppTest, RenderUsesAThrowAwayStorageAndNoLease) {
  auto outcome = run({"--render", "/tmp/out.png", "/tmp/reply.json"});
  ASSERT_TRUE(outcome.app);
  EXPECT_TRUE(calls_.empty());
  EXPECT_FALSE(outcome.app->controllerLease);
  EXPECT_FALSE(madeSettingsClient_);
  ASSERT_TRUE(*madeStorage_);
  const auto storage = **madeStorage_;
  EXPECT_EQ(storage.parent_path(), temporary_);
  EXPECT_TRUE(std::regex_match(storage.filename().string(),
                               std::regex("Quorvane-render-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
  EXPECT_TRUE(std::filesystem::is_directory(storage));
}

TEST_F(QuorvaneAppTest, PeerModesRunInOrderOnTheModel) {
  std::vector<std::string> order;
  hooks_.addPeer = [&](QuorvaneApp& app) -> std::optional<int> {
    EXPECT_TRUE(app.model);
    order.push_back("add");
    return std::nullopt;
  };
  hooks_.inspect = [&](QuorvaneApp&) -> std::optional<int> {
    order.push_back("inspect");
    return 0;
  };
  hooks_.render = [&](QuorvaneApp&) -> std::optional<int> {
    order.push_back("render");
    return 0;
  };
  EXPECT_EQ(run({"--inspect"}, legacyBundle()).exitStatus, 0);
  EXPECT_EQ(order, (std::vector<std::string>{"add", "inspect"}));
}

}  // namespace
}  // namespace tw
