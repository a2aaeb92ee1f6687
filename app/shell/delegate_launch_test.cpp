#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/app_presentation.hpp"
#include "app/shell/quorvane_delegate.hpp"
#include "app/shell/testing_delegate.hpp"
#include "controller/model/quorvane_model.hpp"
#include "desk/desk_signals.hpp"
#include "diagnostics/runtime_diagnostics.hpp"
#include "observation/log_query_window.hpp"
#include "platform/runtime/files/run_folder.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::DelegateTest;

constexpr const char* kLaunchToken = "0F6B3C1E-2D4A-4B8C-9E7F-1A2B3C4D5E6F";

// Blanking whose state and outcome the test sets.
class ScriptedBlanking : public DisplayBlankingController {
 public:
  QCoro::Task<Expected<void, QuorvaneError>> set(bool blanked) override {
    requests.push_back(blanked);
    if (failure) co_return Unexpected{QuorvaneError(*failure)};
    dark = blanked;
    co_return Expected<void, QuorvaneError>{};
  }
  bool active() const override { return dark; }
  bool needsRecovery() const override { return recovering; }

  std::vector<bool> requests;
  bool dark = false;
  bool recovering = false;
  std::optional<std::string> failure;
};

class DelegateLaunchTest : public DelegateTest {
 protected:
  void SetUp() override {
    DelegateTest::SetUp();
    replies_ = root_.path().toStdString() + "/replies";
    std::filesystem::create_directories(replies_);
    std::filesystem::permissions(replies_, std::filesystem::perms::owner_all);
    clock_.setWall(std::chrono::seconds(1'800'000'000));
  }

  QuorvaneDelegateEnvironment launchEnvironment(DelegateRole role) {
    QuorvaneDelegateEnvironment given = delegateEnvironment();
    given.role = role;
    given.temporaryFolder = replies_;
    given.makeDisplayBlanking = [this] {
      auto made = std::make_unique<ScriptedBlanking>();
      scripted_ = made.get();
      return made;
    };
    given.requestTermination = [this] { ++terminations_; };
    given.observeScreenParameters = [this](std::function<void()> handler) {
      screenHandler_ = std::move(handler);
      return std::make_shared<int>(0);
    };
    return given;
  }

  double wallSeconds() const { return std::chrono::duration<double>(clock_.wallNow()).count(); }

  platform::DistributedNotification blankingRequest(double age, const std::string& action,
                                                    std::string token = kLaunchToken) const {
    platform::DistributedNotification note;
    note.object = std::move(token);
    note.userInfo = {{"requestedAt", wallSeconds() - age}, {"action", action}};
    return note;
  }

  std::optional<std::string> reply(const std::string& token = kLaunchToken) const {
    const auto file = RuntimeDiagnostics::file(token, replies_);
    if (!file || !std::filesystem::exists(*file)) return std::nullopt;
    std::ifstream in(*file);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  void removeReply() const { std::filesystem::remove(*RuntimeDiagnostics::file(kLaunchToken, replies_)); }

  std::string replies_;
  ScriptedBlanking* scripted_ = nullptr;
  int terminations_ = 0;
  std::function<void()> screenHandler_;
};

TEST_F(DelegateLaunchTest, EachRoleObservesItsOwnNotificationsAndStartsThePollTimer) {
  struct Case {
    DelegateRole role;
    size_t syncObservers;
    bool controller;
  };
  const auto bus = platform::notificationBusFolder(home_);
  ASSERT_TRUE(bus.hasValue());
  platform::DistributedCenter center(*bus, clock_);
  size_t launches = 0;
  // remote configuration, runtime status and power policy in every role;
  // the permissions window outside the background; one blanking name, two
  // in the background; the commit and remote-desk hints in the controllers.
  for (const Case& c : {Case{DelegateRole::settingsClient, 4, false}, Case{DelegateRole::legacyController, 7, true},
                        Case{DelegateRole::backgroundController, 7, true}}) {
    QuorvaneDelegateEnvironment given = launchEnvironment(c.role);
    given.center = &center;
    screenHandler_ = nullptr;
    QuorvaneDelegate& delegate = makeDelegate(std::move(given));
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(delegate.syncObservers.size(), c.syncObservers);
    EXPECT_NE(delegate.observer, nullptr);
    EXPECT_EQ(delegate.deskObserver != nullptr, c.controller);
    EXPECT_EQ(delegate.screenObserver != nullptr, c.controller);
    EXPECT_EQ(screenHandler_ != nullptr, c.controller);
    ASSERT_NE(delegate.timer, nullptr);
    EXPECT_TRUE(delegate.timer->isActive());
    EXPECT_EQ(delegate.timer->interval(), 1000);
    EXPECT_EQ(delegate.timer->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(events("app", "begin").size(), ++launches);
    delegate_.reset();
  }
}

TEST_F(DelegateLaunchTest, TheBackgroundAnswersBlankingRequestsAddressedToTheMainApplication) {
  const auto bus = platform::notificationBusFolder(home_);
  ASSERT_TRUE(bus.hasValue());
  platform::DistributedCenter center(*bus, clock_);
  QuorvaneDelegateEnvironment given = launchEnvironment(DelegateRole::backgroundController);
  given.center = &center;
  QuorvaneDelegate& delegate = makeDelegate(std::move(given));
  delegate.applicationDidFinishLaunching();

  const auto note = blankingRequest(1, "on");
  ASSERT_TRUE(center.post(AppPresentation::rootID(delegate.environment().bundle) + ".displayBlanking", note.object,
                          note.userInfo));
  EXPECT_TRUE(testing::spinUntil([&] { return reply().has_value(); }));
  // Outside a packaged agent both names are the same, so each observer answers.
  EXPECT_FALSE(scripted_->requests.empty());
}

TEST_F(DelegateLaunchTest, BlankingRequestsAreCheckedCarriedOutAndAnswered) {
  QuorvaneDelegate& delegate = makeDelegate(launchEnvironment(DelegateRole::legacyController));

  // Stale, from the future, a token that is no upper-case UUID, and an
  // action outside the command: no reply and no change.
  for (const auto& note : {blankingRequest(10.0, "on"), blankingRequest(-1, "on"),
                           blankingRequest(1, "on", "0f6b3c1e-2d4a-4b8c-9e7f-1a2b3c4d5e6f"),
                           blankingRequest(1, "sleep")}) {
    delegate.displayBlankingRequested(note);
  }
  platform::DistributedNotification numberToken = blankingRequest(1, "on");
  numberToken.object.reset();
  delegate.displayBlankingRequested(numberToken);
  drain();
  EXPECT_EQ(scripted_->requests, std::vector<bool>{true}) << "a bad token is refused only by the reply";
  EXPECT_FALSE(reply().has_value());
  scripted_->requests.clear();

  delegate.displayBlankingRequested(blankingRequest(9.9, "on"));
  drain();
  EXPECT_EQ(reply(), std::optional<std::string>(R"({"active":true,"ok":true,"schema":1})"));
  const auto mode = std::filesystem::status(*RuntimeDiagnostics::file(kLaunchToken, replies_)).permissions();
  EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  removeReply();

  // "toggle" turns dark displays on, and also asks for on while a recovery
  // is pending.
  delegate.displayBlankingRequested(blankingRequest(1, "toggle"));
  drain();
  scripted_->recovering = true;
  delegate.displayBlankingRequested(blankingRequest(1, "toggle"));
  drain();
  EXPECT_EQ(scripted_->requests, (std::vector<bool>{true, false, false}));
  removeReply();

  scripted_->failure = "displays busy";
  delegate.displayBlankingRequested(blankingRequest(1, "off"));
  drain();
  EXPECT_EQ(reply(), std::optional<std::string>(R"({"error":"displays busy","ok":false,"schema":1})"));
  removeReply();

  delegate.terminating = true;
  scripted_->failure.reset();
  delegate.displayBlankingRequested(blankingRequest(1, "on"));
  drain();
  EXPECT_FALSE(reply().has_value());
}

TEST_F(DelegateLaunchTest, ScreenNotificationsCoalesceAndGiveWayToTheReconfigurationCallback) {
  platform::DisplayReconfigurationCallback callback = nullptr;
  void* user = nullptr;
  QuorvaneDelegateEnvironment given = launchEnvironment(DelegateRole::legacyController);
  given.makeDisplayChanges = [&] {
    return std::make_unique<NativeDisplayChangeMonitor>(
        [&](platform::DisplayReconfigurationCallback registered, void* registeredUser) {
          callback = registered;
          user = registeredUser;
          return 0;
        },
        [](platform::DisplayReconfigurationCallback, void*) { return 0; }, clock_);
  };
  QuorvaneDelegate& delegate = makeDelegate(std::move(given));

  delegate.screenParametersChanged();
  advance(100ms);
  delegate.screenParametersChanged();
  advance(140ms);
  EXPECT_EQ(counted("localDisplayAppKit"), 0);
  advance(10ms);
  EXPECT_EQ(counted("localDisplayAppKit"), 1);
  const auto coalesced = events("hint", "coalesce");
  ASSERT_EQ(coalesced.size(), 1u);
  EXPECT_EQ(coalesced[0]["counts"], (json::Json{{"appKitDelayMs", 150}}));
  EXPECT_FALSE(delegate.displayRefresh.has_value());

  ASSERT_TRUE(delegate.displayChanges().start());
  ASSERT_NE(callback, nullptr);
  callback(1, platform::DisplayChangeFlag::beginConfiguration, user);
  callback(1, platform::DisplayChangeFlag::setMode, user);
  drain();
  advance(400ms);
  const int64_t before = counted("localDisplayAppKit");
  delegate.screenParametersChanged();
  advance(200ms);
  EXPECT_EQ(counted("localDisplayAppKit"), before);
}

TEST_F(DelegateLaunchTest, QuitDeskAndHintHandlers) {
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeDelegate(launchEnvironment(DelegateRole::legacyController));
  delegate.setModel(&model);

  model.busy = true;
  delegate.quitRequested(false);
  drain();
  EXPECT_EQ(terminations_, 0) << "a controller role keeps working while the model is busy";
  delegate.quitRequested(true);
  drain();
  EXPECT_EQ(terminations_, 1) << "a settings client quits whatever the model does";

  delegate.remoteDeskChanged();
  EXPECT_TRUE(LogQueryWindow::generation(storage_).has_value());
  EXPECT_EQ(counted("sync.remoteHint"), 1);
  EXPECT_EQ(counted("geometry.remoteHint"), 1);
  delegate.deskCommitted();
  EXPECT_EQ(counted("sync.commitHint"), 1);
  EXPECT_EQ(events("hint", "request").size(), 2u);

  platform::DistributedNotification status;
  status.object = kLaunchToken;
  status.userInfo = {{"requestedAt", wallSeconds()}, {"flight", true}};
  EXPECT_TRUE(delegate.runtimeStatusRequested(status));
  const auto answered = json::parse(reply().value_or(""));
  ASSERT_TRUE(answered.hasValue());
  EXPECT_EQ((*answered)["schema"], 1);
  EXPECT_EQ((*answered)["processRole"], "legacy-controller");
}

TEST_F(DelegateLaunchTest, ADeskEditNotificationWorksTheDeskQueue) {
  int deskRuns = 0;
  ModelEnvironment modelEnvironment = delegateModelEnvironment();
  modelEnvironment.services.processDeskRequests = [&](QuorvaneModel&, ControlContext) -> QCoro::Task<> {
    ++deskRuns;
    co_return;
  };
  QuorvaneModel& model = make(false, std::nullopt, std::move(modelEnvironment));
  QuorvaneDelegate& delegate = makeDelegate(launchEnvironment(DelegateRole::legacyController));
  delegate.setModel(&model);
  delegate.deskEditRequested();
  drain();
  EXPECT_EQ(deskRuns, 1);
}

}  // namespace
}  // namespace tw
