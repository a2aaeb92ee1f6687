#include "app/shell/display_off_commands.hpp"

#include <gtest/gtest.h>

#include "app/shell/testing_delegate.hpp"
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "rpc/operation_names.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCommandsSettingsBusy = "디스플레이 설정 적용이 끝난 뒤 다시 시도해 주세요.";
constexpr const char* kCommandsUpdateApp = "화면 끄기를 사용하려면 이 Mac의 앱을 업데이트해 주세요.";

// This Mac's blanking as the commands see it: its state, and the changes asked of it.
class CommandBlanking : public DisplayBlankingController {
 public:
  bool active() const override { return isActive; }
  bool needsRecovery() const override { return false; }
  QCoro::Task<Expected<void, QuorvaneError>> set(bool on) override {
    sets.push_back(on);
    isActive = on;
    co_return Expected<void, QuorvaneError>{};
  }
  QCoro::Task<Expected<void, QuorvaneError>> validateStart() override {
    if (refusal) co_return Unexpected{*refusal};
    co_return Expected<void, QuorvaneError>{};
  }
  bool isActive = false;
  std::vector<bool> sets;
  std::optional<QuorvaneError> refusal;
};

class CommandShortcut : public AllMacDisplaySleepShortcut {
 public:
  explicit CommandShortcut(Scope scope) : AllMacDisplaySleepShortcut(scope) {}
  bool isRegistered() const override { return registered; }
  Expected<void, QuorvaneError> start(bool allowed, Action) override {
    starts.push_back(allowed);
    if (allowed && failure) return Unexpected{QuorvaneError(*failure)};
    registered = allowed;
    return {};
  }
  void close() override { registered = false; }
  bool registered = false;
  std::vector<bool> starts;
  std::optional<std::string> failure;
};

class CommandFocusMapping : public FocusKeyMappingController {
 public:
  QCoro::Task<bool> close(bool) override { co_return closes; }
  QCoro::Task<Expected<void, QuorvaneError>> start() override {
    ++starts;
    co_return Expected<void, QuorvaneError>{};
  }
  bool closes = true;
  int starts = 0;
};

class DisplayOffCommandsTest : public DelegateTest {
 protected:
  QuorvaneDelegate& makeCommandsDelegate(std::optional<DelegateRole> role = std::nullopt,
                                         std::vector<std::string> arguments = {}) {
    auto given = delegateEnvironment();
    given.turnOffMacDisplays = DisplayOffCommands::turnOffMacDisplays;
    given.updateDisplaySleepShortcuts = DisplayOffCommands::updateDisplaySleepShortcuts;
    given.checkInputMonitoring = [this]() -> Expected<void, QuorvaneError> {
      if (!inputMonitoring_) return Unexpected{QuorvaneError("no input monitoring")};
      return {};
    };
    given.showPermissionsFromBackground = [this] { ++backgroundShows_; };
    given.showPermissionsWindow = [this] { ++windowShows_; };
    given.makeDisplayBlanking = [this] {
      auto made = std::make_unique<CommandBlanking>();
      commandBlanking_ = made.get();
      return made;
    };
    given.makeDisplaySleepShortcut = [this](AllMacDisplaySleepShortcut::Scope scope) {
      auto made = std::make_unique<CommandShortcut>(scope);
      (scope == AllMacDisplaySleepShortcut::Scope::all ? allKey_ : localKey_) = made.get();
      return made;
    };
    given.makeFocusKeyMapping = [this] {
      auto made = std::make_unique<CommandFocusMapping>();
      focus_ = made.get();
      return made;
    };
    given.role = role;
    given.arguments = std::move(arguments);
    if (controllerBundle_) given.bundle = AppBundle::at(bundleFolder_.filePath("Tarnwick.app").toStdString());
    QuorvaneDelegate& delegate = makeDelegate(std::move(given));
    delegate.monitorMenu = std::make_unique<RecordingMenu>();
    menu_ = static_cast<RecordingMenu*>(delegate.monitorMenu.get());
    return delegate;
  }

  // Every Mac offers blanking and acknowledges its writes.
  void helpersAnswer() {
    const Answer answer = [](std::string, RPCRequest request) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
      RPCResponse reply{.ok = true};
      if (request.operation == HelperOperations::hello) {
        reply.capabilities = std::vector<std::string>{std::string(DisplaySleepCommand::capability)};
      } else {
        reply.details = std::string(DisplaySleepCommand::acknowledgement);
      }
      co_return reply;
    };
    answers_[""] = answer;
    answers_["m2"] = answer;
  }

  // The delegate runs as a controller build with its helper, which may own hot keys.
  void asController() {
    const std::filesystem::path bundle = bundleFolder_.filePath("Tarnwick.app").toStdString();
    std::filesystem::create_directories(bundle / "Contents/Helpers");
    std::ofstream(bundle / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleIdentifier</key><string>com.vesk.Quorvane</string>"
        << "<key>CFBundleExecutable</key><string>Tarnwick</string></dict></plist>\n";
    std::ofstream(bundle / "Contents/Helpers/Tarnwick Helper") << "#!/bin/sh\n";
    std::filesystem::permissions(bundle / "Contents/Helpers/Tarnwick Helper", std::filesystem::perms::owner_all);
    controllerBundle_ = true;
  }

  void finishRequest(QuorvaneDelegate& delegate) {
    ASSERT_TRUE(spinUntil([&] { return !delegate.displaySleepTask; }));
  }

  CommandBlanking* commandBlanking_ = nullptr;
  CommandShortcut* allKey_ = nullptr;
  CommandShortcut* localKey_ = nullptr;
  CommandFocusMapping* focus_ = nullptr;
  bool inputMonitoring_ = true;
  bool controllerBundle_ = false;
  QTemporaryDir bundleFolder_;
  int backgroundShows_ = 0;
  int windowShows_ = 0;
};

TEST_F(DisplayOffCommandsTest, ABusyModelRefusesTurningOffButNeverTurningBackOn) {
  struct Case {
    const char* name;
    std::function<void(QuorvaneModel&)> hold;
    std::function<void(QuorvaneModel&)> release;
  };
  const Case cases[] = {
      {"busy", [](QuorvaneModel& m) { m.busy = true; }, [](QuorvaneModel& m) { m.busy = false; }},
      {"desk request", [](QuorvaneModel& m) { m.processingDeskRequest = true; },
       [](QuorvaneModel& m) { m.processingDeskRequest = false; }},
      {"restoring layout", [](QuorvaneModel& m) { m.isRestoringLayout = true; },
       [](QuorvaneModel& m) { m.isRestoringLayout = false; }},
      {"preview awaiting confirmation",
       [this](QuorvaneModel& m) {
         (void)m.displaySettings();
         displaySettings_->preview = true;
       },
       [this](QuorvaneModel&) { displaySettings_->preview = false; }},
  };
  for (const auto& c : cases) {
    QuorvaneModel& model = makeModel();
    model.peers = {Peer("p1", "Left", "m2")};
    QuorvaneDelegate& delegate = makeCommandsDelegate();
    delegate.setModel(&model);
    helpersAnswer();
    routed_.clear();
    c.hold(model);
    delegate.turnOffAllMacDisplays();
    finishRequest(delegate);
    ASSERT_TRUE(model.displaySleepError.get()) << c.name;
    EXPECT_NE(model.displaySleepError.get()->find(kCommandsSettingsBusy), std::string::npos) << c.name;
    EXPECT_EQ(model.error.get(), model.displaySleepError.get()) << c.name;
    EXPECT_EQ(menu_->failures, std::vector<std::string>{*model.displaySleepError.get()}) << c.name;
    EXPECT_TRUE(commandBlanking_->sets.empty()) << c.name;
    EXPECT_TRUE(routedOperation(DisplaySleepCommand::operation).empty()) << c.name;

    // Blanked: the same command turns every Mac back on, busy or not.
    commandBlanking_->isActive = true;
    delegate.turnOffAllMacDisplays();
    finishRequest(delegate);
    EXPECT_EQ(commandBlanking_->sets, std::vector<bool>{false}) << c.name;
    const auto writes = routedOperation(DisplaySleepCommand::operation);
    ASSERT_EQ(writes.size(), 1u) << c.name << ": this Mac is answered in-process";
    EXPECT_EQ(writes[0].first, "m2");
    EXPECT_EQ(writes[0].second.token, std::string("off"));
    EXPECT_FALSE(model.displaySleepError.get()) << c.name;
    c.release(model);
    delegate_.reset();
  }
}

TEST_F(DisplayOffCommandsTest, CommandsThatStartNothing) {
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeCommandsDelegate();
  delegate.setModel(&model);
  model.displaySleepError = std::string("old");
  delegate.turnOffMacDisplays(std::string("nosuch"));
  EXPECT_FALSE(model.displaySleepError.get());
  EXPECT_EQ(counted("blanking.request.local"), 1);
  EXPECT_FALSE(delegate.displaySleepTask);

  RecordingPowerSettings power(&model);
  delegate.macPowerSettings = &power;
  power.isBusy = true;
  delegate.turnOffAllMacDisplays();
  EXPECT_EQ(counted("blanking.request.all"), 0) << "a busy Mac power model stops turning off at once";
  EXPECT_FALSE(delegate.displaySleepTask);
  delegate.macPowerSettings = nullptr;

  // A second press while a request runs brings every display back instead.
  delegate.displaySleepTask = TaskHandle();
  delegate.turnOffAllMacDisplays();
  EXPECT_TRUE(delegate.physicalWakeTask);
  EXPECT_EQ(counted("blanking.request.all"), 0);
}

TEST_F(DisplayOffCommandsTest, MissingInputMonitoringShowsTheWayToGrantIt) {
  for (const auto role : {DelegateRole::backgroundController, DelegateRole::legacyController}) {
    QuorvaneModel& model = makeModel();
    QuorvaneDelegate& delegate = makeCommandsDelegate(role);
    delegate.setModel(&model);
    helpersAnswer();
    inputMonitoring_ = false;
    commandBlanking_->refusal = QuorvaneError("입력 모니터링 없음");
    backgroundShows_ = windowShows_ = 0;
    delegate.turnOffMacDisplays(std::string());
    finishRequest(delegate);
    EXPECT_TRUE(model.displaySleepError.get());
    EXPECT_TRUE(menu_->failures.empty());
    EXPECT_EQ(backgroundShows_, role == DelegateRole::backgroundController ? 1 : 0);
    EXPECT_EQ(windowShows_, role == DelegateRole::backgroundController ? 0 : 1);
    delegate_.reset();
  }
}

TEST_F(DisplayOffCommandsTest, ThisMacAnswersOnlyAValidSwitchRequest) {
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeCommandsDelegate();
  delegate.setModel(&model);
  struct Case {
    std::optional<int64_t> version;
    std::optional<std::string> token;
    bool accepted;
  };
  const Case cases[] = {{2, "on", true}, {2, "off", true}, {std::nullopt, "on", false}, {1, "on", false},
                        {2, "toggle", false}, {2, std::nullopt, false}};
  for (const auto& c : cases) {
    RPCRequest request;
    request.operation = std::string(DisplaySleepCommand::operation);
    request.protocolVersion = c.version;
    request.token = c.token;
    commandBlanking_->sets.clear();
    auto reply = start(DisplayOffCommands::request(&delegate, "", request, {}));
    drain();
    ASSERT_TRUE(*reply);
    EXPECT_EQ(static_cast<bool>(**reply), c.accepted) << c.token.value_or("-");
    if (c.accepted) {
      EXPECT_EQ((**reply)->details, std::string(DisplaySleepCommand::acknowledgement));
      EXPECT_FALSE((**reply)->error);
      EXPECT_EQ(commandBlanking_->sets, std::vector<bool>{*c.token == "on"});
    } else {
      EXPECT_EQ((**reply).error().message, kCommandsUpdateApp);
      EXPECT_TRUE(commandBlanking_->sets.empty());
    }
  }
}

TEST_F(DisplayOffCommandsTest, ShortcutUpdatesRunInTurnAndOnlyTheLatestActs) {
  asController();
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeCommandsDelegate();
  delegate.setModel(&model);
  delegate.updateDisplaySleepShortcuts(true, true);
  delegate.updateDisplaySleepShortcuts(false, true);
  ASSERT_TRUE(spinUntil([&] { return !delegate.shortcutUpdate; }));
  EXPECT_EQ(localKey_->starts, std::vector<bool>{false}) << "the first update stopped after waiting";
  EXPECT_EQ(allKey_->starts, std::vector<bool>{true});
  EXPECT_TRUE(allKey_->registered);

  // Both keys failing: the all-Macs message wins and is shown.
  localKey_->failure = "local failed";
  allKey_->failure = "all failed";
  delegate.updateDisplaySleepShortcuts(true, true);
  ASSERT_TRUE(spinUntil([&] { return !delegate.shortcutUpdate; }));
  EXPECT_EQ(delegate.displaySleepShortcutError, std::string("all failed"));
  EXPECT_EQ(menu_->failures, std::vector<std::string>{"all failed"});
}

TEST_F(DisplayOffCommandsTest, RenderAndInspectionRunsOwnNoHotKey) {
  asController();
  for (const char* option : {"--render", "--inspect"}) {
    QuorvaneModel& model = makeModel();
    QuorvaneDelegate& delegate = makeCommandsDelegate(std::nullopt, {"Tarnwick", option});
    delegate.setModel(&model);
    delegate.updateDisplaySleepShortcuts(true, true);
    ASSERT_TRUE(spinUntil([&] { return !delegate.shortcutUpdate; }));
    EXPECT_EQ(localKey_->starts, std::vector<bool>{false}) << option;
    EXPECT_EQ(allKey_->starts, std::vector<bool>{false}) << option;
    delegate_.reset();
  }
}

TEST_F(DisplayOffCommandsTest, AFocusMappingThatWillNotCloseKeepsTheDismissKeyOffAndIsRecorded) {
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeCommandsDelegate();
  delegate.setModel(&model);
  focus_->closes = false;
  delegate.updateDisplaySleepShortcuts(true, true);
  ASSERT_TRUE(spinUntil([&] { return !delegate.shortcutUpdate; }));
  EXPECT_EQ(delegate.notificationShortcutError, std::string("방해금지 모드 키 복원을 확인하지 못했습니다."));
  EXPECT_TRUE(menu_->failures.empty()) << "nothing is shown";
  EXPECT_EQ(counted("shortcut.focusMapping.closeFailed"), 1);
  EXPECT_EQ(events("app", "fail").size(), 1u);
  EXPECT_EQ(delegate.runtimeStatus()["notificationDismiss"]["registrationError"],
            "방해금지 모드 키 복원을 확인하지 못했습니다.");
}

}  // namespace
}  // namespace tw::testing
