// The status menu over a simulated Mac of its own: the status item and the
// "showMenuBarIcon" preference, the popover and the controls panel, the
// rotation caption, titles, the injected callbacks, the display-off
// fallback and termination; and at run time the key tap that follows the
// application in front, its faults and deliveries, the native poll and its
// back-off, screen changes, the remote read and write, and the diagnostics
// of the runtime status. Offscreen windows; the clock moves only when the
// test moves it.

#include "app/status_menu/monitor_status_menu.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/permissions/app_permissions_model.hpp"
#include "app/common/app_presentation.hpp"
#include "app/power/mac_power_text.hpp"
#include "app/status_menu/views/monitor_menu_fade.hpp"
#include "app/status_menu/views/monitor_menu_windows.hpp"
#include "app/qml/qml_view_loader.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "app/status_menu/views/monitor_hud.hpp"
#include "app/status_menu/testing_monitor_status_menu.hpp"
#include "base/uuid_text.hpp"
#include "diagnostics/runtime_diagnostics.hpp"
#include "platform/mac/apps/application.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "bundle/app_text.hpp"
#include "controller/model/testing_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "monitors/monitor_controls.hpp"
#include "monitors/monitor_hardware.hpp"
#include "monitors/testing_monitor_hardware.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"
#include "platform/sim/state/jsonl_log.hpp"
#include "platform/sim/displays/sim_av_services.hpp"
#include "platform/sim/displays/sim_built_in_brightness.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/displays/sim_gamma.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/mac/apps/status_item.hpp"
#include "rpc/display_sleep_command.hpp"

namespace tw {

// What the tests reach inside the menu: the tap's two callbacks as the
// current tap (or one replaced) would call them.
struct MonitorStatusMenuTesting {
  static const std::string& token(const MonitorStatusMenu& menu) { return menu.keyInputToken_; }
  static void deliver(MonitorStatusMenu& menu, const MonitorInputTap::Command& command) {
    menu.deliverKey(menu.keyInputToken_, command);
  }
  static void status(MonitorStatusMenu& menu, const std::string& token, bool enabled,
                     const std::optional<std::string>& fault) {
    menu.keyTapStatus(token, enabled, fault);
  }
};

}  // namespace tw

namespace tw::testing {
namespace {

TEST_F(MonitorStatusMenuTest, TheStoredPreferenceDecidesWhetherTheItemShowsAndAHiddenItemShowsThePanel) {
  struct Case {
    const char* name;
    std::optional<platform::UserDefaults::Value> stored;
    bool visible;
  };
  const std::vector<Case> cases = {{"absent", std::nullopt, true},
                                   {"true", platform::UserDefaults::Value{{"bool", true}}, true},
                                   {"false", platform::UserDefaults::Value{{"bool", false}}, false},
                                   {"a text", platform::UserDefaults::Value{{"string", "no"}}, true}};
  for (const Case& each : cases) {
    auto defaults = suite();
    defaults.remove(MonitorStatusMenu::menuBarIconKey);
    if (each.stored) {
      ASSERT_TRUE(defaults.set(MonitorStatusMenu::menuBarIconKey, *each.stored));
    }
    MonitorStatusMenu& menu = startMenu();
    ASSERT_TRUE(menu.isInstalled()) << each.name;
    EXPECT_EQ(menu.statusItem()->isVisible(), each.visible) << each.name;

    menu.show();
    EXPECT_EQ(popoverShown(), each.visible) << each.name;
    EXPECT_EQ(panelVisible(), !each.visible) << each.name;
    if (!each.visible) {
      EXPECT_EQ(menu.windows()->panel()->title().toStdString(), MacPowerText::string("Brightness and volume"));
    }
    QCoro::waitFor(menu.prepareForTermination());
    // Nothing was written: the preference is the user's.
    EXPECT_EQ(suite().object(MonitorStatusMenu::menuBarIconKey), each.stored) << each.name;
  }
}

// Given the process's engine, the menu makes its views with it and leaves
// it to its owner.
TEST_F(MonitorStatusMenuTest, AGivenEngineMakesThePopoverAndOutlivesTheMenu) {
  QmlViewLoader views;
  MonitorStatusMenu& menu = startMenu(false, {}, &views);
  ASSERT_NE(menu.windows(), nullptr);
  ASSERT_NE(menu.windows()->popoverContent(), nullptr);
  EXPECT_EQ(qmlEngine(menu.windows()->popoverContent()), &views.engine());
  menu_.reset();
  QQmlComponent component(&views.engine(), QmlViewLoader::url("MonitorMenuDivider"));
  EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
}

TEST_F(MonitorStatusMenuTest, DraggingTheItemOutStoresThePreferenceAndTellsThePowerPolicyOnce) {
  MonitorStatusMenu& menu = startMenu();
  BusWatch watch(AppPresentation::powerPolicyChanged());

  sim({"statusitem", "remove"});
  ASSERT_TRUE(waitUntil([&] { return !menu.statusItem()->isVisible() && watch.seen.size() == 1; }));
  EXPECT_EQ(suite().boolValue(MonitorStatusMenu::menuBarIconKey), false);
  EXPECT_FALSE(watch.seen[0].object);
  EXPECT_EQ(watch.seen[0].userInfo, json::Json::object());

  sim({"statusitem", "restore"});
  ASSERT_TRUE(waitUntil([&] { return menu.statusItem()->isVisible() && watch.seen.size() == 2; }));
  EXPECT_EQ(suite().boolValue(MonitorStatusMenu::menuBarIconKey), true);

  // The program's own change is no user removal.
  menu.setStatusItemVisible(false);
  EXPECT_FALSE(menu.statusItem()->isVisible());
  waitUntil([] { return false; }, 5);
  EXPECT_EQ(watch.seen.size(), 2u);
  EXPECT_EQ(suite().boolValue(MonitorStatusMenu::menuBarIconKey), true);
}

TEST_F(MonitorStatusMenuTest, ShowingTheItemAgainOrdersThePanelOutAndClosesThePopoverFirst) {
  ASSERT_TRUE(suite().setBool(MonitorStatusMenu::menuBarIconKey, false));
  MonitorStatusMenu& menu = startMenu();
  menu.show();
  ASSERT_TRUE(panelVisible());

  menu.setStatusItemVisible(true);
  EXPECT_TRUE(menu.statusItem()->isVisible());
  EXPECT_FALSE(panelVisible());
  EXPECT_EQ(suite().boolValue(MonitorStatusMenu::menuBarIconKey), false);

  menu.show();
  ASSERT_TRUE(popoverShown());
  menu.setStatusItemVisible(false);
  EXPECT_FALSE(popoverShown());  // closed at once, not faded
}

TEST_F(MonitorStatusMenuTest, AClickOpensThePopoverAndASliderMoveWritesTheMonitorTwiceThenReadsItBack) {
  MonitorStatusMenu& menu = startMenu();
  sim({"statusitem", "click"});
  ASSERT_TRUE(waitUntil([&] { return popoverShown(); }));
  QQuickItem* content = menu.windows()->popoverContent();
  ASSERT_NE(content, nullptr);
  int rows = 0;
  const std::function<void(QQuickItem*)> count = [&](QQuickItem* item) {
    if (item->objectName() == "monitorRow") ++rows;
    for (QQuickItem* child : item->childItems()) count(child);
  };
  count(content);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(menu.windows()->popover()->width(), static_cast<int>(std::ceil(content->implicitWidth())));

  const MonitorControlState* monitor = row(2);
  ASSERT_NE(monitor, nullptr);
  ASSERT_EQ(monitor->method, MonitorBrightnessMethod::ddc);
  const size_t before = ddcWrites().size();
  menu.controls().brightness(monitor->id, 0.3);
  ASSERT_TRUE(waitUntil([&] { return !menu.controls().hasPendingWrites(); }));
  const auto log = ddcWrites();
  std::vector<std::string> sets;
  size_t lastSet = 0;
  for (size_t at = before; at < log.size(); ++at) {
    if (log[at].rfind("write 84", 0) != 0) continue;
    sets.push_back(log[at]);
    lastSet = at;
  }
  EXPECT_EQ(sets, (std::vector<std::string>{"write 84 03 10 00 1E B6", "write 84 03 10 00 1E B6"}));
  // The read-back after the settlement pause: a request for the level, then its reply.
  const std::vector<std::string> later(log.begin() + static_cast<long>(lastSet) + 1, log.end());
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(later[0], "write 82 01 10 AC");
  EXPECT_NE(std::find_if(later.begin(), later.end(), [](const std::string& entry) { return entry.rfind("read 6E", 0) == 0; }),
            later.end());

  // The second click fades the popover out, then closes it.
  sim({"statusitem", "click"});
  ASSERT_TRUE(waitUntil([&] { return menu.menuFade()->isClosing(); }));
  EXPECT_TRUE(popoverShown());
  EXPECT_TRUE(waitUntil([&] { return !popoverShown(); }));
}

TEST_F(MonitorStatusMenuTest, TheRotationCaptionNamesTheDisplayUnderThePointer) {
  MonitorStatusMenu& menu = startMenu();
  MonitorControls& controls = menu.controls();
  sim({"display", "set", "2", "rotation", "90"});

  struct Case {
    const char* name;
    std::optional<DisplayRotationChange> pointer;
    bool available;
    std::string caption;
    int64_t degrees;
  };
  const DisplayRotationChange overMonitor{.action = DisplayRotationAction::rotate, .displayUUID = uuid(2), .displayID = 2};
  const DisplayRotationChange overOther{.action = DisplayRotationAction::rotate, .displayUUID = uuid(1), .displayID = 7};
  const std::string monitorCaption = AppText::format("Rotate %@", {row(2)->displayTitle()});
  const std::vector<Case> cases = {
      {"a display among the rows", overMonitor, true, monitorCaption, 90},
      {"a display that is no row", overOther, true, AppText::string("Rotate Display Under Pointer"), 90},
      {"no display: the caption stays", std::nullopt, false, AppText::string("Rotate Display Under Pointer"), 90},
  };
  for (const Case& each : cases) {
    pointer_ = each.pointer;
    menu.show();
    EXPECT_EQ(controls.rotationAvailable.get(), each.available) << each.name;
    EXPECT_EQ(controls.rotationDisplayName.get(), each.caption) << each.name;
    EXPECT_EQ(controls.rotationDegrees.get(), each.degrees) << each.name;
    EXPECT_EQ(menu.rotationTarget(), each.pointer) << each.name;
    menu.closeMenu(true);
  }
}

TEST_F(MonitorStatusMenuTest, TitlesComeFromTheCentralModelAndFollowItsChanges) {
  MonitorStatusMenu& menu = startMenu();
  MonitorControls& controls = menu.controls();
  Screen screen = makeScreen("mac-a", uuid(2), Frame{1920, 0, 2560, 1440});
  model_->screens = std::vector<Screen>{screen};
  ASSERT_TRUE(waitUntil([&] { return row(2)->title.has_value(); }));
  EXPECT_EQ(*row(2)->title, model_->displayTitle(screen, false));
  EXPECT_FALSE(row(1)->title) << "no screen of the model is this row's";

  // A read keeps only the titles the model gives now.
  model_->addresses = {{"mac-a", ""}, {"mac-b", ""}};
  QCoro::waitFor(controls.refresh());
  EXPECT_FALSE(row(2)->title) << "two local owners give no titles";

  // Any change of the central model re-applies titles and the power switch.
  model_->addresses = {{"mac-a", ""}};
  available_ = false;
  model_->busy = false;
  ASSERT_TRUE(waitUntil([&] { return row(2)->title.has_value(); }));
  EXPECT_FALSE(controls.powerEnabled.get());
}

TEST_F(MonitorStatusMenuTest, CallbacksOfAMenuThatIsGoneFailOrAnswerEmpty) {
  MonitorStatusMenu& menu = startMenu();
  // The slots as the controls model holds them, kept past the menu.
  const MonitorControls& controls = menu.controls();
  auto read = controls.read;
  auto write = controls.write;
  auto adjust = controls.adjust;
  auto confirm = controls.confirm;
  auto readNative = controls.readNative;
  auto recoverNative = controls.recoverNative;
  auto sleepDisplays = controls.sleepDisplays;
  auto queued = controls.brightnessInputQueued;
  auto quit = controls.quit;
  auto rotateScreen = controls.rotateScreen;
  const auto rows = controls.monitors.get();
  QCoro::waitFor(menu.prepareForTermination());
  menu_.reset();

  const std::string ended = "제어가 종료되었습니다.";
  EXPECT_EQ(testing::finish(write("X", 0.5, false)).error().description(), ended);
  EXPECT_EQ(testing::finish(adjust("X", {MonitorAdjustment::delta(0.1)}, false, std::nullopt, {})).error().description(), ended);
  EXPECT_EQ(testing::finish(confirm("X", false)).error().description(), ended);
  EXPECT_TRUE(testing::finish(read())->empty());
  EXPECT_TRUE(testing::finish(readNative(rows)).empty());
  EXPECT_TRUE(testing::finish(recoverNative(rows)).empty());
  EXPECT_EQ(testing::finish(sleepDisplays(false)).error().description(), "화면 끄기 대상을 확인할 수 없습니다.");
  EXPECT_EQ(queued("X"), 0u);
  rotateScreen(DisplayRotationAction::resetAll, std::nullopt);
  drain();
  EXPECT_TRUE(rotations_.empty());
  quit();
  EXPECT_EQ(stops_, 1);
}

TEST_F(MonitorStatusMenuTest, RotationNeedsATargetForATurnAndReachesTheDelegateLater) {
  MonitorStatusMenu& menu = startMenu();
  MonitorControls& controls = menu.controls();
  pointer_ = std::nullopt;
  menu.show();
  ASSERT_TRUE(popoverShown());

  controls.rotateScreen(DisplayRotationAction::rotate, 90);
  drain();
  EXPECT_TRUE(rotations_.empty());
  EXPECT_FALSE(menu.menuFade()->isClosing());

  controls.rotateScreen(DisplayRotationAction::resetAll, std::nullopt);
  EXPECT_TRUE(menu.menuFade()->isClosing());
  EXPECT_TRUE(rotations_.empty()) << "never from inside the call";
  drain();
  ASSERT_EQ(rotations_.size(), 1u);
  EXPECT_EQ(rotations_[0].action, DisplayRotationAction::resetAll);
  EXPECT_FALSE(rotations_[0].change);
  waitUntil([&] { return !popoverShown(); });

  // A turn takes the display the popover opened over.
  pointer_ = DisplayRotationChange{.action = DisplayRotationAction::rotate, .displayUUID = uuid(2), .displayID = 2};
  menu.show();
  controls.rotateScreen(DisplayRotationAction::rotate, 180);
  drain();
  ASSERT_EQ(rotations_.size(), 2u);
  EXPECT_EQ(rotations_[1].degrees, 180);
  EXPECT_EQ(rotations_[1].change, pointer_);

  available_ = false;
  controls.rotateScreen(DisplayRotationAction::resetAll, std::nullopt);
  drain();
  EXPECT_EQ(rotations_.size(), 2u);
}

// The fallback display-off, when the delegate gives no `sleep`.
class MonitorStatusMenuSleepTest : public MonitorStatusMenuTest {
 protected:
  void SetUp() override {
    MonitorStatusMenuTest::SetUp();
    if (IsSkipped()) return;
    model_->peers = std::vector<Peer>{Peer("P1", "Studio", "studio.local"), Peer("P2", "", "desk.local"),
                                      Peer("P3", "Again", "studio.local")};
    model_->coordinatorAddress = "hub.local";
    for (const std::string address : {"", "studio.local", "desk.local", "hub.local"}) {
      answers_[address] = [](std::string, RPCRequest request) { return helperAnswer(std::move(request)); };
    }
  }
  // A helper that offers display blanking and acknowledges every switch.
  static QCoro::Task<Expected<RPCResponse, ModelError>> helperAnswer(RPCRequest request) {
    RPCResponse reply{.ok = true};
    if (request.operation == DisplaySleepCommand::operation) {
      reply.details = std::string(DisplaySleepCommand::acknowledgement);
    } else {
      reply.capabilities = std::vector<std::string>{std::string(DisplaySleepCommand::capability)};
    }
    co_return reply;
  }
  // The addresses of the blanking requests routed, in order, with their tokens.
  std::vector<std::string> blanking() const {
    std::vector<std::string> sent;
    for (const auto& [address, request] : routed_) {
      if (request.operation == DisplaySleepCommand::operation) sent.push_back(address + "=" + request.token.value_or(""));
    }
    return sent;
  }
  std::vector<std::string> addressesOf(const std::vector<std::string>& sent) const {
    std::vector<std::string> addresses;
    for (const auto& entry : sent) {
      const std::string address = entry.substr(0, entry.find('='));
      if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
    }
    return addresses;
  }
};

TEST_F(MonitorStatusMenuSleepTest, ThisMacAloneOrEveryConfiguredMacOnce) {
  MonitorStatusMenu& menu = startMenu();
  auto outcome = testing::finish(menu.controls().sleepDisplays(false));
  EXPECT_TRUE(outcome) << outcome.error().description();
  EXPECT_EQ(addressesOf(blanking()), std::vector<std::string>{""});
  for (const auto& sent : blanking()) EXPECT_EQ(sent, "=on");

  // This Mac's restore is still unconfirmed: the press brings it back with
  // the others, and every Mac comes once.
  routed_.clear();
  outcome = testing::finish(menu.controls().sleepDisplays(true));
  EXPECT_TRUE(outcome) << outcome.error().description();
  const auto sent = blanking();
  ASSERT_FALSE(sent.empty());
  for (const auto& each : sent) EXPECT_EQ(each.substr(each.find('=')), "=off");
  std::vector<std::string> addresses = addressesOf(sent);
  std::sort(addresses.begin(), addresses.end());
  EXPECT_EQ(addresses, (std::vector<std::string>{"", "desk.local", "hub.local", "studio.local"}));
}

TEST_F(MonitorStatusMenuSleepTest, BringingDisplaysBackWaitsUntilTheModelIsIdle) {
  MonitorStatusMenu& menu = startMenu();
  auto outcome = testing::finish(menu.controls().sleepDisplays(false));
  ASSERT_TRUE(outcome) << outcome.error().description();
  EXPECT_EQ(blanking(), std::vector<std::string>{"=on"});

  struct Case {
    const char* name;
    std::function<void(bool)> set;
  };
  const std::vector<Case> cases = {
      {"busy", [this](bool on) { model_->busy = on; }},
      {"processing a desk request", [this](bool on) { model_->processingDeskRequest = on; }},
      {"restoring the layout", [this](bool on) { model_->isRestoringLayout = on; }},
  };
  for (const Case& each : cases) {
    each.set(true);
    routed_.clear();
    outcome = testing::finish(menu.controls().sleepDisplays(false));
    ASSERT_FALSE(outcome) << each.name;
    EXPECT_NE(outcome.error().description().find("설정 변경이 끝난 뒤 다시 시도해 주세요."), std::string::npos)
        << each.name << ": " << outcome.error().description();
    EXPECT_TRUE(routed_.empty()) << each.name;
    each.set(false);
  }
  routed_.clear();
  outcome = testing::finish(menu.controls().sleepDisplays(false));
  EXPECT_TRUE(outcome) << outcome.error().description();
  EXPECT_EQ(blanking(), std::vector<std::string>{"=off"});
}

// Holds a helper's answer until the test lets it go.
struct HeldAnswer {
  struct Wait {
    HeldAnswer* held;
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { held->waiting = handle; }
    void await_resume() const {}
  };
  Wait operator co_await() { return Wait{this}; }
  std::coroutine_handle<> waiting;
};

TEST_F(MonitorStatusMenuSleepTest, OnePressAtATimeAndAFailedReportBecomesTheError) {
  MonitorStatusMenu& menu = startMenu();
  HeldAnswer held;
  answers_[""] = [&held](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
    co_await held;
    co_return Unexpected{ModelError(QuorvaneError("helper gone"))};
  };
  auto first = start(menu.controls().sleepDisplays(false));
  ASSERT_TRUE(waitUntil([&] { return bool(held.waiting); }));
  auto second = testing::finish(menu.controls().sleepDisplays(false));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().description(), "화면 끄기 요청이 진행 중입니다.");
  held.waiting.resume();
  drain();
  ASSERT_TRUE(first->has_value());
  ASSERT_FALSE(**first);

  // Through the controls' own button, the report's message is the error.
  const std::string message = (**first).error().description();
  answers_[""] = [](std::string, RPCRequest) -> QCoro::Task<Expected<RPCResponse, ModelError>> {
    co_return Unexpected{ModelError(QuorvaneError("helper gone"))};
  };
  QCoro::waitFor(menu.controls().sleep(false));
  ASSERT_TRUE(menu.controls().error.get());
  EXPECT_EQ(*menu.controls().error.get(), message);
}

TEST_F(MonitorStatusMenuTest, TheDelegatesSleepIsAllThatRuns) {
  std::vector<bool> asked;
  MonitorStatusMenu& menu = startMenu(false, [&asked](bool all) -> QCoro::Task<Expected<void, QuorvaneError>> {
    asked.push_back(all);
    co_return Unexpected{QuorvaneError("꺼지지 않았습니다.")};
  });
  const auto outcome = testing::finish(menu.controls().sleepDisplays(true));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().description(), "꺼지지 않았습니다.");
  EXPECT_EQ(asked, std::vector<bool>{true});
  EXPECT_TRUE(routed_.empty());
}

TEST_F(MonitorStatusMenuTest, TerminationClosesEverythingAndPutsDimmedTablesBack) {
  sim({"display", "add", "--external", "--ddc", "none"});
  const auto tables = [this] {
    const platform::GammaReading reading = mac_->gamma.read(3, mac_->gamma.capacity(3));
    return std::vector<std::vector<float>>{reading.red, reading.green, reading.blue};
  };
  const auto original = tables();
  MonitorStatusMenu& menu = startMenu();
  ASSERT_TRUE(waitUntil([&] { return row(3) != nullptr; }));
  ASSERT_EQ(row(3)->method, MonitorBrightnessMethod::software);
  menu.controls().brightness(row(3)->id, 0.5);
  ASSERT_TRUE(waitUntil([&] { return !menu.controls().hasPendingWrites(); }));
  ASSERT_NE(tables(), original);

  QCoro::waitFor(menu.prepareForTermination());
  EXPECT_EQ(tables(), original);
  EXPECT_FALSE(menu.isInstalled());
  EXPECT_FALSE(popoverShown());

  menu.show();
  menu.setStatusItemVisible(false);
  menu.presentFailure("실패");
  EXPECT_EQ(menu.controls().error.get(), std::optional<std::string>("실패"));
  EXPECT_FALSE(popoverShown());
  EXPECT_FALSE(panelVisible());
  menu.start(*model_, {}, {}, {}, {});
  EXPECT_FALSE(menu.isInstalled());
}

// ---- At run time: the key tap, the poll, screen changes, remote access, diagnostics ----

using Testing = MonitorStatusMenuTesting;
using platform::WorkspaceNotice;

constexpr uint64_t kAllKeysMask = 0x4C00;
constexpr uint64_t kMediaOnlyMask = 0x4000;

class MonitorStatusMenuRunTest : public MonitorStatusMenuTest {
 protected:
  void TearDown() override {
    for (const char* application : launched_) {
      (void)platform::sim::runCommand({"app", "quit", application, "--home", home_, "--quiet"});
    }
    MonitorStatusMenuTest::TearDown();
  }

  void trust() { sim({"permissions", "set", kMenuBundle, "accessibility", "on", "listen", "granted"}); }
  void launch(const char* application, std::vector<std::string> options = {}) {
    std::vector<std::string> words = {"app", "launch", application};
    words.insert(words.end(), options.begin(), options.end());
    sim(words);
    launched_.push_back(application);
  }
  json::Json report() const { return menu_->diagnostics(); }
  bool tapRuns() const { return report()["keyTapEnabled"] == true; }
  json::Json registeredTaps() const { return platform::sim::readInput(mac_->home).value("taps", json::Json::array()); }
  double now() const { return std::chrono::duration<double>(clock_.uptime()).count(); }

  // Moves the clock by `span` in steps of `step`, letting every task that
  // wakes run to its next sleep.
  void advance(platform::Clock::Nanoseconds span, platform::Clock::Nanoseconds step = 50ms) {
    for (platform::Clock::Nanoseconds moved{0}; moved < span; moved += step) {
      clock_.advance(step);
      settle();
    }
  }
  void settle() {
    for (int round = 0; round < 40; ++round) {
      drain();
      if (!menu_->controls().observationRunning && !menu_->controls().refreshing.get()) break;
      QEventLoop loop;
      QTimer::singleShot(5, &loop, &QEventLoop::quit);
      loop.exec();
    }
    drain();
  }
  // Counts the native reads from now on, each at the clock's time, answered
  // by `answer` (none: the hardware's own answer).
  using NativeAnswer = std::function<std::vector<MonitorBrightnessObservation>(const std::vector<MonitorControlState>&)>;
  void countNativeReads(NativeAnswer answer = {}) {
    MonitorControls& controls = menu_->controls();
    auto original = controls.readNative;
    controls.readNative = [this, original, answer](std::vector<MonitorControlState> rows)
        -> QCoro::Task<std::vector<MonitorBrightnessObservation>> {
      nativeReads_.push_back(now());
      if (answer) co_return answer(rows);
      auto read = original(std::move(rows));
      auto observed = co_await read;
      co_return observed;
    };
  }
  // The pauses between the native reads counted, in tenths of a second.
  std::vector<int> pauses() const {
    std::vector<int> found;
    for (size_t at = 1; at < nativeReads_.size(); ++at) {
      found.push_back(static_cast<int>(std::lround((nativeReads_[at] - nativeReads_[at - 1]) * 10)));
    }
    return found;
  }
  const MonitorControlState* ddcRow() const {
    for (const auto& state : menu_->controls().monitors.get()) {
      if (state.method == MonitorBrightnessMethod::ddc) return &state;
    }
    return nullptr;
  }

  std::vector<const char*> launched_;
  std::vector<double> nativeReads_;
};

TEST_F(MonitorStatusMenuRunTest, TheTapFollowsTheKindOfApplicationInFront) {
  realWorkspace_ = true;
  trust();
  launch("com.example.editor");
  MonitorStatusMenu& menu = startMenu();
  ASSERT_TRUE(waitUntil([&] { return tapRuns(); }));
  EXPECT_EQ(report()["forwardedBrightnessFiltering"], true);
  EXPECT_EQ(report()["keyTapEventMask"], kAllKeysMask);
  EXPECT_TRUE(menu.controls().keyboardEnabled.get());
  const MonitorInputTap* ordinary = menu.keyInput();
  const json::Json registration = registeredTaps();

  // Another ordinary application: the same tap, registered as before.
  launch("com.example.notes");
  waitUntil([] { return false; }, 20);
  EXPECT_EQ(menu.keyInput(), ordinary);
  EXPECT_EQ(registeredTaps(), registration);

  // A game: media keys only.
  launch("com.example.arcade", {"--category", "public.app-category.games"});
  ASSERT_TRUE(waitUntil([&] { return report()["keyTapEventMask"] == kMediaOnlyMask && tapRuns(); }));
  EXPECT_EQ(report()["forwardedBrightnessFiltering"], false);

  sim({"app", "frontmost", "com.example.editor"});
  ASSERT_TRUE(waitUntil([&] { return report()["keyTapEventMask"] == kAllKeysMask && tapRuns(); }));
  EXPECT_EQ(report()["forwardedBrightnessFiltering"], true);
}

TEST_F(MonitorStatusMenuRunTest, WithoutTrustThereIsNoTapAndARecordedFaultWaitsForThisApplication) {
  MonitorStatusMenu& menu = startMenu();
  EXPECT_FALSE(menu.keyInput());
  EXPECT_EQ(report()["keyboardEnabled"], false);
  EXPECT_EQ(report()["keyTapEnabled"], false);
  EXPECT_EQ(report()["accessibilityTrusted"], false);
  EXPECT_EQ(report()["keyTapEventMask"], 0);

  trust();
  menu.refreshKeyboardPermission();
  ASSERT_TRUE(waitUntil([&] { return tapRuns(); }));
  EXPECT_EQ(report()["accessibilityTrusted"], true);
  EXPECT_EQ(report()["listenEventAccess"], true);

  // A stale status of an earlier tap changes nothing.
  const std::string current = Testing::token(menu);
  Testing::status(menu, "00000000-0000-4000-8000-000000000000", false, std::string("disabled"));
  EXPECT_TRUE(tapRuns());
  EXPECT_EQ(report()["keyTapFault"], nullptr);

  sim({"input", "disable-taps", "timeout"});
  ASSERT_TRUE(waitUntil([&] { return report()["keyTapFault"] == "timeout"; }));
  EXPECT_EQ(report()["keyTapEnabled"], false);
  EXPECT_EQ(report()["keyboardEnabled"], false);
  EXPECT_FALSE(menu.keyInput());
  EXPECT_EQ(Testing::token(menu), current) << "a later start makes the new tap";

  // Another application coming forward leaves the fault; the popover opening starts again.
  notify(WorkspaceNotice::didActivateApplication);
  EXPECT_FALSE(menu.keyInput());
  menu.show();
  ASSERT_TRUE(menu.keyInput());
  ASSERT_TRUE(waitUntil([&] { return tapRuns(); }));
  EXPECT_EQ(report()["keyTapFault"], nullptr);

  // Trust withdrawn: the tap stops at the next start.
  sim({"permissions", "set", kMenuBundle, "accessibility", "off"});
  menu.refreshKeyboardPermission();
  EXPECT_FALSE(menu.keyInput());
  EXPECT_EQ(report()["keyboardEnabled"], false);
}

TEST_F(MonitorStatusMenuRunTest, AKeyCommandMustBeFreshAimedAtARowAndForVolumeAtTheSpeakers) {
  trust();
  MonitorStatusMenu& menu = startMenu();
  ASSERT_TRUE(waitUntil([&] { return tapRuns(); }));
  const MonitorControlState* monitor = ddcRow();
  ASSERT_NE(monitor, nullptr);
  const std::string id = monitor->id;
  menu.controls().audioTarget = [] { return std::optional<std::string>("another display"); };
  // A whole second, so that the ages below are exact.
  clock_.advance(1s - clock_.uptime() % 1s);

  struct Case {
    const char* name;
    MonitorMediaKey key;
    std::string target;
    double age;
    bool counted;
  };
  const std::vector<Case> cases = {
      {"0.3 s old", MonitorMediaKey::brightnessUp, id, 0.3, false},
      {"a row nobody has", MonitorMediaKey::brightnessUp, "no such row", 0, false},
      {"volume for a display that is not playing", MonitorMediaKey::volumeUp, id, 0, false},
      {"0.25 s old", MonitorMediaKey::brightnessUp, id, 0.25, true},
  };
  for (const Case& each : cases) {
    Testing::deliver(menu, {.key = each.key, .targetID = each.target, .time = now() - each.age});
    const json::Json expected = each.counted ? json::Json{{"brightnessUp", 1}} : json::Json::object();
    EXPECT_EQ(report()["receivedKeys"], expected) << each.name;
    EXPECT_EQ(report()["handledKeys"], expected) << each.name;
  }
  // Without a running tap nothing is taken.
  menu.controls().audioTarget = [id] { return std::optional<std::string>(id); };
  sim({"permissions", "set", kMenuBundle, "accessibility", "off"});
  menu.refreshKeyboardPermission();
  Testing::deliver(menu, {.key = MonitorMediaKey::volumeUp, .targetID = id, .time = now()});
  EXPECT_EQ(report()["receivedKeys"], (json::Json{{"brightnessUp", 1}}));
}

TEST_F(MonitorStatusMenuRunTest, APressOverAMonitorStepsItOnceWithTheHUD) {
  trust();
  MonitorStatusMenu& menu = startMenu();
  ASSERT_TRUE(waitUntil([&] { return tapRuns(); }));
  const MonitorControlState* monitor = ddcRow();
  ASSERT_NE(monitor, nullptr);
  const uint32_t number = monitor->displayID;
  sim({"monitor", "set", std::to_string(number), "0x10", "50/100"});
  const auto bounds = mac_->displays.facts(number)->bounds;
  const std::string at = std::to_string(int(bounds.x + bounds.width / 2)) + "," + std::to_string(int(bounds.y + 100));
  sim({"input", "move", "--to", at});
  menu.refresh();
  ASSERT_TRUE(waitUntil([&] { return ddcRow() && std::fabs(ddcRow()->brightness - 0.5) < 1e-9; }));
  const size_t before = ddcWrites().size();

  sim({"input", "media", "brightnessUp"});
  const auto deliveries = platform::sim::readRecords(mac_->home, "input-log.jsonl").value();
  ASSERT_FALSE(deliveries.empty());
  EXPECT_EQ(deliveries.back()["end"], "swallowed");
  ASSERT_TRUE(waitUntil([&] { return !menu.controls().hasPendingWrites() && report()["hud"]["visible"] == true; }));
  waitUntil([&] { return !menu.controls().hasPendingWrites(); });

  const json::Json hud = report()["hud"];
  EXPECT_EQ(hud["volume"], false);
  EXPECT_NEAR(hud["level"].get<double>(), 0.5625, 0.005);
  std::vector<std::string> sets;
  const auto log = ddcWrites();
  for (size_t entry = before; entry < log.size(); ++entry) {
    if (log[entry].rfind("write 84", 0) == 0) sets.push_back(log[entry]);
  }
  // The eased ramp ends on 56 of 100, its last frame written twice.
  ASSERT_GE(sets.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(sets.end() - 2, sets.end()), (std::vector<std::string>(2, "write 84 03 10 00 38 90")));
  EXPECT_EQ(report()["receivedKeys"], (json::Json{{"brightnessUp", 1}}));
  EXPECT_EQ(report()["handledKeys"], (json::Json{{"brightnessUp", 1}}));
}

TEST_F(MonitorStatusMenuRunTest, ThePollBacksOffWhileNothingChangesAndStopsWhileTheScreensSleep) {
  startMenu();
  settle();
  bool changing = false;
  countNativeReads([&](const std::vector<MonitorControlState>& rows) {
    std::vector<MonitorBrightnessObservation> found;
    for (const auto& row : rows) {
      found.push_back({row.id, row.displayID, changing ? std::fmod(row.brightness + 0.25, 1.0) : row.brightness});
    }
    return found;
  });
  notify(WorkspaceNotice::didWake);
  nativeReads_.push_back(now());  // the poll starts again now
  advance(24s, 100ms);
  EXPECT_EQ(pauses(), (std::vector<int>{10, 20, 40, 80, 80}));

  // One change: back to a second.
  changing = true;
  advance(8s, 100ms);
  changing = false;
  nativeReads_.erase(nativeReads_.begin(), nativeReads_.end() - 1);
  advance(4s, 100ms);
  EXPECT_EQ(pauses(), (std::vector<int>{10, 20}));

  // Asleep: nothing; awake: the poll and a refresh start again.
  notify(WorkspaceNotice::screensDidSleep);
  nativeReads_.clear();
  advance(20s, 500ms);
  EXPECT_TRUE(nativeReads_.empty());
  int refreshes = 0;
  auto read = menu_->controls().read;
  menu_->controls().read = [&refreshes, read] {
    ++refreshes;
    return read();
  };
  notify(WorkspaceNotice::screensDidWake);
  advance(1100ms, 100ms);
  EXPECT_EQ(nativeReads_.size(), 1u);
  EXPECT_GE(refreshes, 1);
}

TEST_F(MonitorStatusMenuRunTest, WithTheRealModelAStillBuiltInPanelLetsThePollBackOff) {
  startMenu();
  settle();
  countNativeReads();
  notify(WorkspaceNotice::didWake);
  nativeReads_.push_back(now());
  advance(8s, 100ms);
  EXPECT_EQ(pauses(), (std::vector<int>{10, 20, 40}));
  EXPECT_EQ(menu_->controls().nativeObservationChanges, 0);
}

TEST_F(MonitorStatusMenuRunTest, ScreenNoticesCollapseIntoOneReadAndAnUnpluggedDisplayClosesTheHUD) {
  MonitorStatusMenu& menu = startMenu();
  settle();
  notify(WorkspaceNotice::screensDidSleep);  // no poll in the way
  countNativeReads();
  screensChanged();
  advance(50ms, 10ms);
  screensChanged();
  const double second = now();
  advance(300ms, 10ms);
  ASSERT_EQ(nativeReads_.size(), 1u);
  EXPECT_NEAR(nativeReads_[0] - second, 0.1, 0.011);

  // A display goes: the HUD closes and the rows are read again.
  sim({"display", "add", "--external"});
  screensChanged();
  ASSERT_TRUE(waitUntil([&] { return menu.controls().monitors->size() == 3; }));
  const MonitorControlState* added = row(3);
  ASSERT_NE(added, nullptr);
  menu.controls().showHUD(*added, false);
  ASSERT_EQ(report()["hud"]["visible"], true);
  sim({"display", "unplug", "3"});
  screensChanged();
  EXPECT_EQ(report()["hud"], (json::Json{{"visible", false}}));
  ASSERT_TRUE(waitUntil([&] { return menu.controls().monitors->size() == 2; }));
}

TEST_F(MonitorStatusMenuRunTest, RemoteCallersWaitForLocalWritesAndWriteOnlyOverTheLevelTheySaw) {
  MonitorStatusMenu& menu = startMenu();
  settle();
  const MonitorControlState monitor = *ddcRow();
  const auto busy = [](const auto& outcome) { return !outcome && outcome.error().remote() == RemoteFailure::busy; };

  auto rows = testing::finish(menu.remoteRead());
  ASSERT_TRUE(rows) << rows.error().description();
  ASSERT_EQ(rows->size(), menu.controls().monitors->size());
  EXPECT_FALSE(rows->front().title);

  // A drag's write pending: both refuse, and read again once it settled.
  menu.controls().brightness(monitor.id, 0.3);
  ASSERT_TRUE(menu.controls().hasPendingWrites());
  EXPECT_TRUE(busy(testing::finish(menu.remoteRead())));
  EXPECT_TRUE(busy(testing::finish(menu.remoteWrite(monitor.id, 0.3, 0.4, false, {}))));
  ASSERT_TRUE(waitUntil([&] { return !menu.controls().hasPendingWrites(); }));
  EXPECT_TRUE(testing::finish(menu.remoteRead()));

  // Another display operation runs: writes wait, reads do not.
  available_ = false;
  EXPECT_TRUE(busy(testing::finish(menu.remoteWrite(monitor.id, 0.3, 0.4, false, {}))));
  EXPECT_TRUE(testing::finish(menu.remoteRead()));
  available_ = true;

  // A level that moved since the caller read it is not overwritten.
  const size_t before = ddcWrites().size();
  auto moved = testing::finish(menu.remoteWrite(lowerCaseUuid(monitor.id).value(), 0.302, 0.4, false, {}));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().description(), "모니터의 현재 값이 변경되었습니다.");
  for (size_t entry = before; entry < ddcWrites().size(); ++entry) EXPECT_NE(ddcWrites()[entry].rfind("write 84", 0), 0u);

  // The caller's own refusal is the answer.
  auto refused = testing::finish(menu.remoteWrite(monitor.id, 0.3, 0.4, false, [] {
    return Expected<void, MonitorError>(Unexpected{MonitorError(RemoteFailure::forbidden)});
  }));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().remote(), RemoteFailure::forbidden);

  // A write over the level seen goes through and the rows follow.
  auto written = testing::finish(menu.remoteWrite(lowerCaseUuid(monitor.id).value(), 0.3, 0.4, false, {}));
  ASSERT_TRUE(written) << written.error().description();
  EXPECT_NEAR(*written, 0.4, 1e-9);
  ASSERT_TRUE(waitUntil([&] { return std::fabs(ddcRow()->brightness - 0.4) < 1e-9; }));

  QCoro::waitFor(menu.prepareForTermination());
  EXPECT_TRUE(busy(testing::finish(menu.remoteRead())));
  EXPECT_TRUE(busy(testing::finish(menu.remoteWrite(monitor.id, 0.4, 0.5, false, {}))));
}

TEST_F(MonitorStatusMenuRunTest, TheDiagnosticsHoldExactlyTheirKeysWithIntegersAndNullsKept) {
  const std::set<std::string> keys = {
      "keyboardEnabled", "keyTapEnabled", "pendingWrites", "accessibilityTrusted", "listenEventAccess",
      "postEventAccess", "statusItemVisible", "controlsPanelVisible", "popoverVisible", "statusButtonFrame",
      "mainWindowFrame", "pointerDisplayID", "pointerX", "pointerY", "keyTapThread", "keyTapFault",
      "forwardedBrightnessFiltering", "keyTapEventMask", "error", "events", "nativeObservationReads",
      "nativeObservationChanges", "receivedKeys", "handledKeys", "hud", "monitors"};
  const auto keysOf = [](const json::Json& object) {
    std::set<std::string> found;
    for (const auto& [key, value] : object.items()) found.insert(key);
    return found;
  };

  // Before start: no item, no tap.
  menu_ = std::make_unique<MonitorStatusMenu>(false, environment());
  json::Json early = menu_->diagnostics();
  EXPECT_EQ(keysOf(early), keys);
  EXPECT_TRUE(early["keyTapEventMask"].is_number_unsigned());
  EXPECT_EQ(early["keyTapEventMask"], 0);
  EXPECT_EQ(early["forwardedBrightnessFiltering"], false);
  EXPECT_EQ(early["keyTapThread"], "dedicated");
  EXPECT_EQ(early["statusButtonFrame"], nullptr);
  EXPECT_EQ(early["mainWindowFrame"], nullptr);
  menu_.reset();

  // The item hidden, no panel; a main window of the application.
  ASSERT_TRUE(suite().setBool(MonitorStatusMenu::menuBarIconKey, false));
  platform::Application application;
  application.addWindow({.visible = true, .canBecomeMain = true, .panel = true, .titled = true});
  const int document = application.addWindow({.visible = true, .canBecomeMain = true, .titled = true});
  application.setWindowFrame(document, {100, 40, 800, 600}, 2);
  application_ = &application;
  sim({"input", "move", "--to", "10,20"});
  MonitorStatusMenu& menu = startMenu();
  const json::Json hidden = menu.diagnostics();
  EXPECT_EQ(keysOf(hidden), keys);
  EXPECT_EQ(hidden["statusItemVisible"], false);
  EXPECT_EQ(hidden["controlsPanelVisible"], false);
  EXPECT_EQ(hidden["statusButtonFrame"], nullptr);
  EXPECT_EQ(hidden["mainWindowFrame"], (json::Json{{"x", 100.0}, {"y", 40.0}, {"width", 800.0}, {"height", 600.0}, {"scale", 2.0}}));
  const auto screens = mac_->displays.screens();
  ASSERT_FALSE(screens.empty());
  EXPECT_EQ(hidden["pointerDisplayID"], screens.front().number.value());
  EXPECT_EQ(hidden["pointerX"], 10.0);
  EXPECT_EQ(hidden["pointerY"], mac_->displays.pointer()->y);
  ASSERT_EQ(hidden["monitors"].size(), menu.controls().monitors->size());
  for (const auto& entry : hidden["monitors"]) {
    EXPECT_EQ(keysOf(entry), (std::set<std::string>{"id", "displayID", "name", "title", "brightness", "method", "volume"}));
  }
  const json::Json& ddc = *std::find_if(hidden["monitors"].begin(), hidden["monitors"].end(),
                                        [](const json::Json& entry) { return entry["method"] == "ddc"; });
  EXPECT_TRUE(ddc["displayID"].is_number_unsigned());
  EXPECT_EQ(ddc["title"], ddc["name"]);

  // Shown again: the button's top counted down from the first screen's top.
  menu.setStatusItemVisible(true);
  const auto button = menu.statusItem()->buttonFrame();
  ASSERT_TRUE(button);
  EXPECT_EQ(menu.diagnostics()["statusItemVisible"], true);
  EXPECT_EQ(menu.diagnostics()["statusButtonFrame"],
            (json::Json{{"x", button->x}, {"y", button->y}, {"width", button->width}, {"height", button->height}}));
}

TEST_F(MonitorStatusMenuRunTest, TheFullestReportStillFitsTheRuntimeStatusReply) {
  sim({"display", "add", "--external"});
  sim({"display", "add", "--external"});
  MonitorStatusMenu& menu = startMenu();
  ASSERT_TRUE(waitUntil([&] { return menu.controls().monitors->size() == 4; }));
  // The log full of the longest entries the controls write.
  MonitorControls& controls = menu.controls();
  const std::string id = controls.monitors->front().id;
  controls.events.clear();
  for (size_t entry = 0; entry < MonitorControls::eventLimit; ++entry) {
    controls.events.push_back({{"target", MonitorControls::brightnessKey(id)},
                               {"generation", "9223372036854775807"},
                               {"phase", "confirm"},
                               {"outcome", "published"},
                               {"editing", "false"},
                               {"editingRevision", "9223372036854775807"},
                               {"message", "디스플레이 연결이 변경되었습니다. 다시 열어 주세요."},
                               {"expected", "0.123456789012345"},
                               {"observed", "0.987654321098765"},
                               {"attempts", "3"}});
  }
  controls.error = std::string("모니터의 현재 값이 변경되었습니다.");
  const json::Json report = menu.diagnostics();
  // The newest entries that fit, the newest last.
  const json::Json& events = report["events"];
  ASSERT_FALSE(events.empty());
  EXPECT_LT(events.size(), MonitorControls::eventLimit);
  EXPECT_EQ(events.back(), json::Json(controls.events.back()));
  EXPECT_LE(events.dump().size(), 8192u);
  // The rest of the runtime status takes less than 4 KB.
  EXPECT_LT(report.dump().size(), RuntimeDiagnostics::maximumBytes - 4096) << report.dump().size();

  // Shorter entries all fit.
  controls.events.resize(MonitorControls::eventLimit, {{"target", MonitorControls::volumeKey(id)}, {"phase", "write"}});
  for (auto& entry : controls.events) entry = {{"target", MonitorControls::volumeKey(id)}, {"phase", "write"}};
  controls.events.back()["outcome"] = "settled";
  EXPECT_EQ(menu.diagnostics()["events"], json::Json(controls.events));
}

}  // namespace
}  // namespace tw::testing
