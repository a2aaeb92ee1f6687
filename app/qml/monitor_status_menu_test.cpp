// The status menu over a simulated Mac of its own: the status item and the
// "showMenuBarIcon" preference, the popover and the controls panel, the
// rotation caption, titles, the injected callbacks, the display-off
// fallback and termination. Offscreen windows; the clock moves only when the
// test moves it.

#include "app/monitor_status_menu.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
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
#include <string>
#include <vector>

#include "app/app_permissions_model.hpp"
#include "app/app_presentation.hpp"
#include "app/mac_power_text.hpp"
#include "app/qml/monitor_menu_fade.hpp"
#include "app/qml/monitor_menu_windows.hpp"
#include "app/qml/testing_gui_application.hpp"
#include "bundle/app_text.hpp"
#include "controller/model/testing_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "monitors/monitor_controls.hpp"
#include "monitors/monitor_hardware.hpp"
#include "monitors/testing_monitor_hardware.hpp"
#include "platform/distributed_center.hpp"
#include "platform/run_folder.hpp"
#include "platform/sim/jsonl_log.hpp"
#include "platform/sim/sim_av_services.hpp"
#include "platform/sim/sim_built_in_brightness.hpp"
#include "platform/sim/sim_displays.hpp"
#include "platform/sim/sim_gamma.hpp"
#include "platform/sim/state_file.hpp"
#include "platform/status_item.hpp"
#include "rpc/display_sleep_command.hpp"

namespace tw::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPolicySuite = "com.vesk.Quorvane.test-menu";

// The Mac's own parts, for the hardware and the menu.
struct MenuMac {
  explicit MenuMac(const std::string& home) : home(home) {}
  platform::sim::SimHome home;
  platform::sim::SimBuiltInBrightness brightness{home};
  platform::sim::SimAvServices services{home};
  platform::sim::SimDisplays displays{home};
  platform::sim::SimGamma gamma{home};
};

class MonitorStatusMenuTest : public ModelTest {
 protected:
  void SetUp() override {
    gui_ = guiApplicationForTest();
    if (!hasGuiApplication()) GTEST_SKIP() << "another application object runs";
    ModelTest::SetUp();
    mac_ = std::make_unique<MenuMac>(home_);
    permissions_ = std::make_unique<AppPermissionsModel>(
        false, [](AppPermissionContext) -> QCoro::Task<AppPermissionFacts> { co_return AppPermissionFacts{}; });
    make();
    model_->addresses = {{"mac-a", ""}};
  }
  void TearDown() override {
    if (menu_ && !menu_->closed()) QCoro::waitFor(menu_->prepareForTermination());
    menu_.reset();
    permissions_.reset();
    mac_.reset();
    ModelTest::TearDown();
  }

  platform::UserDefaults suite() const { return *platform::UserDefaults::suite(kPolicySuite); }

  MonitorStatusMenu::Environment environment() {
    MonitorStatusMenu::Environment given;
    given.clock = &clock_;
    given.displays = &mac_->displays;
    given.makeHardware = [this](bool force) {
      MonitorHardware::Facilities facilities{&mac_->brightness, &mac_->services, &mac_->displays, &mac_->gamma,
                                             &clock_, [this](std::chrono::microseconds span) { clock_.advance(span); }};
      return std::make_unique<MonitorHardware>(force, facilities);
    };
    given.permissions = [this]() -> AppPermissionsModel& { return *permissions_; };
    given.pointerTarget = [this] { return pointer_; };
    given.policyDefaults = [this] { return suite(); };
    given.postDistributed = [](const std::string& name) {
      (void)platform::DistributedCenter(*platform::notificationBusFolder()).post(name);
    };
    given.stopAll = [this] { ++stops_; };
    given.isBackground = [] { return true; };
    given.showPermissionsFromBackground = [this] { ++permissionShows_; };
    given.showPermissionsWindow = [this] { ++permissionShows_; };
    given.installStatusItem = [](bool visible) { return platform::StatusItem::install(visible); };
    given.observeWorkspace = [this](platform::WorkspaceNotice notice, std::function<void()> handler) {
      auto token = std::make_shared<std::function<void()>>(std::move(handler));
      workspace_[notice] = token;
      return std::shared_ptr<void>(token);
    };
    given.observeScreenParameters = [](std::function<void()>) { return nullptr; };
    return given;
  }

  // Makes and starts the menu; `sleep` empty: the fallback display-off.
  MonitorStatusMenu& startMenu(bool force = false, MonitorStatusMenu::Sleep sleep = {}) {
    menu_ = std::make_unique<MonitorStatusMenu>(force, environment());
    menu_->start(
        *model_, [this] { ++settingsOpened_; },
        [this](DisplayRotationAction action, std::optional<int64_t> degrees, std::optional<DisplayRotationChange> change) {
          rotations_.push_back({action, degrees, change});
        },
        std::move(sleep), [this] { return available_; });
    waitUntil([this] { return !menu_->controls().monitors->empty(); });
    return *menu_;
  }

  // Runs the main loop until `done` holds, moving the clock a little each
  // time nothing is left to deliver; false when it never does.
  bool waitUntil(const std::function<bool()>& done, int rounds = 400) {
    for (int round = 0; round < rounds; ++round) {
      drain();
      if (done()) return true;
      // Work on the hardware queues answers through the main loop; the
      // guard only bounds a round in which nothing arrives.
      QEventLoop loop;
      QTimer::singleShot(5, &loop, &QEventLoop::quit);
      loop.exec();
      clock_.advance(10ms);
    }
    drain();
    return done();
  }

  json::Json sim(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home_, "--json"});
    const auto run = platform::sim::runCommand(words);
    EXPECT_EQ(run.exit, 0) << run.err;
    auto parsed = json::parse(run.out);
    return parsed ? *parsed : json::Json();
  }
  std::string uuid(uint32_t number) const {
    const auto document = platform::sim::readStateFile(mac_->home.path("displays.json")).value();
    for (const auto& entry : document["displays"]) {
      if (entry["number"] == number) return entry["uuid"].get<std::string>();
    }
    return {};
  }
  std::vector<std::string> ddcWrites() const {
    std::vector<std::string> writes;
    const auto records = platform::sim::readRecords(mac_->home, "ddc-log.jsonl");
    if (!records) return writes;
    for (const auto& line : *records) {
      writes.push_back(line["op"].get<std::string>() + " " + line["bytes"].get<std::string>());
    }
    return writes;
  }
  const MonitorControlState* row(uint32_t number) const {
    for (const auto& state : menu_->controls().monitors.get()) {
      if (state.displayID == number) return &state;
    }
    return nullptr;
  }
  bool popoverShown() const { return menu_->windows() && menu_->windows()->popoverShown(); }
  bool panelVisible() const { return menu_->windows() && menu_->windows()->panelVisible(); }

  struct Rotation {
    DisplayRotationAction action;
    std::optional<int64_t> degrees;
    std::optional<DisplayRotationChange> change;
  };

  std::unique_ptr<QGuiApplication> gui_;
  std::unique_ptr<MenuMac> mac_;
  std::unique_ptr<AppPermissionsModel> permissions_;
  std::unique_ptr<MonitorStatusMenu> menu_;
  std::optional<DisplayRotationChange> pointer_;
  std::map<platform::WorkspaceNotice, std::shared_ptr<std::function<void()>>> workspace_;
  std::vector<Rotation> rotations_;
  bool available_ = true;
  int stops_ = 0;
  int permissionShows_ = 0;
  int settingsOpened_ = 0;
};

// The notifications named `name` this process hears on its Mac's bus.
struct BusWatch {
  explicit BusWatch(const std::string& name) : center(*platform::notificationBusFolder()) {
    (void)center.observe(name, [this](const platform::DistributedNotification& heard) { seen.push_back(heard); });
  }
  platform::DistributedCenter center;
  std::vector<platform::DistributedNotification> seen;
};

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

}  // namespace
}  // namespace tw::testing
