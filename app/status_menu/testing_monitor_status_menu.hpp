#pragma once

// The status menu over a simulated Mac of its own, for the tests of the menu:
// the Mac's display parts, a menu made with doubles for everything outside
// it, and a main loop that moves the test's clock only while it waits.

#include <gtest/gtest.h>

#include "app/status_menu/monitor_status_menu.hpp"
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
#include "app/permissions/app_permissions_model.hpp"
#include "app/common/app_presentation.hpp"
#include "app/power/mac_power_text.hpp"
#include "app/status_menu/views/monitor_menu_fade.hpp"
#include "app/status_menu/views/monitor_menu_windows.hpp"
#include "app/qml/testing_gui_application.hpp"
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
#include "platform/sim/input/sim_event_taps.hpp"
#include "platform/sim/displays/sim_gamma.hpp"
#include "platform/sim/security/sim_permissions.hpp"
#include "platform/sim/state/state_file.hpp"
#include "platform/mac/apps/status_item.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "rpc/display_sleep_command.hpp"

namespace tw::testing {

using namespace std::chrono_literals;

inline constexpr const char* kPolicySuite = "com.vesk.Quorvane.test-menu";

// The Mac's own parts, for the hardware and the menu.
struct MenuMac {
  explicit MenuMac(const std::string& home) : home(home) {}
  platform::sim::SimHome home;
  platform::sim::SimBuiltInBrightness brightness{home};
  platform::sim::SimAvServices services{home};
  platform::sim::SimDisplays displays{home};
  platform::sim::SimGamma gamma{home};
  platform::sim::SimEventTaps taps{home};
  platform::sim::SimPermissions grants{home};
};

// The bundle whose grants and taps the menu's key tap uses.
inline constexpr const char* kMenuBundle = "com.vesk.Quorvane.background";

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
      if (realWorkspace_) return platform::Workspace::observe(notice, std::move(handler));
      auto token = std::make_shared<std::function<void()>>(std::move(handler));
      workspace_[notice] = token;
      return std::shared_ptr<void>(token);
    };
    given.observeScreenParameters = [this](std::function<void()> handler) {
      auto token = std::make_shared<std::function<void()>>(std::move(handler));
      screenParameters_ = token;
      return std::shared_ptr<void>(token);
    };
    given.eventTaps = &mac_->taps;
    given.grants = &mac_->grants;
    given.bundleID = kMenuBundle;
    given.frontmost = [] { return platform::Workspace::frontmost(); };
    given.application = [this] { return application_; };
    return given;
  }

  // Makes and starts the menu; `sleep` empty: the fallback display-off;
  // `views` none: the menu's own engine.
  MonitorStatusMenu& startMenu(bool force = false, MonitorStatusMenu::Sleep sleep = {}, QmlViewLoader* views = nullptr) {
    auto given = environment();
    given.views = views;
    menu_ = std::make_unique<MonitorStatusMenu>(force, std::move(given));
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
  // Tells the menu what the workspace or the screens would tell it.
  void notify(platform::WorkspaceNotice notice) {
    if (const auto handler = workspace_.find(notice); handler != workspace_.end() && handler->second) (*handler->second)();
  }
  void screensChanged() {
    if (const auto handler = screenParameters_.lock()) (*handler)();
  }

  std::map<platform::WorkspaceNotice, std::shared_ptr<std::function<void()>>> workspace_;
  std::weak_ptr<std::function<void()>> screenParameters_;
  bool realWorkspace_ = false;  // the simulated Mac's own workspace notices
  platform::Application* application_ = nullptr;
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

}  // namespace tw::testing
