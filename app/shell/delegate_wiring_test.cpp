#include <gtest/gtest.h>

#include <memory>

#include "app/common/app_presentation.hpp"
#include "app/shell/quorvane_delegate.hpp"
#include "app/shell/testing_delegate.hpp"
#include "controller/model/quorvane_model.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/runtime/files/run_folder.hpp"

namespace tw {
namespace {

using testing::DelegateTest;
using testing::RecordingPowerSettings;

TEST_F(DelegateTest, RotationHotKeysTurnTheDisplayUnderThePointerOrResetEveryRotation) {
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);
  RecordingPowerSettings settings(&model);
  settings.rotationShortcutEnabled = true;
  delegate.configurePowerSettings(settings);
  ASSERT_TRUE(rotationKeys_->action);

  rotationKeys_->action(DisplayRotationShortcut::right);
  EXPECT_EQ(settings.error.get(), std::optional<std::string>("마우스가 있는 화면을 찾을 수 없습니다."));
  EXPECT_TRUE(settings.rotations.empty());

  rotationKeys_->target = DisplayRotationChange{.displayUUID = "UUID-1", .displayID = 7};
  rotationKeys_->action(DisplayRotationShortcut::right);
  rotationKeys_->action(DisplayRotationShortcut::resetAll);
  ASSERT_EQ(settings.rotations.size(), 2u);
  EXPECT_EQ(settings.rotations[0].first,
            (DisplayRotationChange{.displayUUID = "UUID-1", .displayID = 7, .degrees = 90}));
  EXPECT_EQ(settings.rotations[0].second, "");
  EXPECT_EQ(settings.rotations[1].first, DisplayRotationChange{.action = DisplayRotationAction::resetAll});
  EXPECT_EQ(settings.rotations[1].second, "");

  // Nothing while a display-off request runs.
  delegate.displaySleepTask = TaskHandle();
  rotationKeys_->action(DisplayRotationShortcut::resetAll);
  EXPECT_EQ(settings.rotations.size(), 2u);
}

TEST_F(DelegateTest, ASettingsClientsPageOnlyAnnouncesItsChangesToTheAgent) {
  QuorvaneModel& model = makeModel(std::nullopt, true);
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);
  delegate.installMonitorMenu(model);
  RecordingPowerSettings settings(&model);
  settings.localShortcutEnabled = true;
  delegate.configurePowerSettings(settings);
  EXPECT_TRUE(shortcutUpdates_.empty()) << "a settings client registers no hot keys";
  settings.shortcutsChanged(true, true);
  settings.rotationShortcutsChanged(true, false);
  EXPECT_EQ(posted_, std::vector<std::string>(2, AppPresentation::powerPolicyChanged()));
  EXPECT_TRUE(shortcutUpdates_.empty());

  // Through the Mac's own bus.
  auto onTheBus = delegateEnvironment();
  onTheBus.postDistributed = QuorvaneDelegateEnvironment().postDistributed;
  QuorvaneDelegate& announcing = makeDelegate(std::move(onTheBus));
  announcing.setModel(&model);
  announcing.installMonitorMenu(model);
  announcing.configurePowerSettings(settings);
  const auto bus = platform::notificationBusFolder();
  ASSERT_TRUE(bus);
  platform::DistributedCenter center(*bus);
  std::vector<platform::DistributedNotification> received;
  ASSERT_TRUE(center.observe(AppPresentation::powerPolicyChanged(),
                             [&](const platform::DistributedNotification& n) { received.push_back(n); }));

  ASSERT_TRUE(settings.menuVisibilityChanged);
  settings.menuVisibilityChanged(false);
  ASSERT_TRUE(testing::spinUntil([&] { return !received.empty(); }));
  EXPECT_EQ(received[0].name, "com.vesk.Quorvane.powerPolicyChanged");
  EXPECT_FALSE(received[0].object.has_value());
  EXPECT_EQ(received[0].userInfo, json::Json::object());
  EXPECT_TRUE(menu_->visibility.empty());
  EXPECT_TRUE(settings.canStartOperation());
  announcing.displaySleepTask = TaskHandle();
  EXPECT_TRUE(settings.canStartOperation()) << "the agent decides, not the client";
}

TEST_F(DelegateTest, TheStatusMenuIsMadeOnceAndItsCallbacksAnswerForTheDelegate) {
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);
  delegate.installMonitorMenu(model);
  delegate.installMonitorMenu(model);
  EXPECT_EQ(menusMade_, 1);
  ASSERT_TRUE(menu_->available);

  EXPECT_TRUE(menu_->available());
  model.displaySettings();
  ASSERT_NE(displaySettings_, nullptr);
  displaySettings_->preview = true;
  EXPECT_FALSE(menu_->available()) << "a display-settings preview is active";
  displaySettings_->preview = false;
  model.busy = true;
  EXPECT_FALSE(menu_->available());
  model.busy = false;

  // The rotate action needs the settings page and sends only what it is given.
  menu_->rotate(DisplayRotationAction::rotate, 180, std::nullopt);
  RecordingPowerSettings settings(&model);
  delegate.configurePowerSettings(settings);
  settings.menuVisibilityChanged(false);
  EXPECT_EQ(menu_->visibility, std::vector<bool>{false});
  menu_->rotate(DisplayRotationAction::rotate, 180, std::nullopt);
  ASSERT_EQ(settings.rotations.size(), 1u);
  EXPECT_EQ(settings.rotations[0].first, (DisplayRotationChange{.degrees = 180}));

  // Once the delegate is gone, display off fails with its own message.
  const auto sleep = menu_->sleep;
  delegate_.reset();
  auto gone = start(sleep(false));
  ASSERT_TRUE(*gone);
  EXPECT_EQ((*gone)->error().message, "앱이 종료되었습니다.");
}

TEST_F(DelegateTest, ComponentsMayActOnlyWhileNothingElseHoldsTheDisplays) {
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);
  const auto allowed = delegate.componentAllowed();
  const auto menu = delegate.componentMenu();
  EXPECT_TRUE(allowed());
  EXPECT_EQ(menu(), nullptr);
  delegate.installMonitorMenu(model);
  EXPECT_EQ(menu(), menu_);

  delegate.terminating = true;
  EXPECT_FALSE(allowed());
  delegate.terminating = false;
  delegate.displaySleepTask = TaskHandle();
  EXPECT_FALSE(allowed());
  delegate.displaySleepTask.reset();
  RecordingPowerSettings settings(&model);
  delegate.configurePowerSettings(settings);
  settings.isBusy = true;
  EXPECT_FALSE(allowed());
  settings.isBusy = false;
  EXPECT_TRUE(allowed());

  delegate_.reset();
  EXPECT_FALSE(allowed());
  EXPECT_EQ(menu(), nullptr);
}

TEST_F(DelegateTest, TheDoNotDisturbKeyAndNotificationDismissalReportThroughTheStatusMenu) {
  QuorvaneModel& model = makeModel();
  QuorvaneDelegate& delegate = makeDelegate();
  delegate.setModel(&model);
  delegate.installMonitorMenu(model);
  RecordingPowerSettings settings(&model);
  settings.allShortcutEnabled = false;
  settings.dismissShortcutEnabled = false;
  delegate.configurePowerSettings(settings);
  EXPECT_EQ(shortcutUpdates_, (std::vector<std::pair<bool, bool>>{{true, false}}));

  // A keyboard arrives: the hot keys are armed again only for the focus key.
  delegate.focusKeyMapping().keyboardChanged();
  settings.dismissShortcutEnabled = true;
  settings.dismissUsesControlEscape = true;
  delegate.focusKeyMapping().keyboardChanged();
  EXPECT_EQ(shortcutUpdates_.size(), 1u);
  settings.dismissUsesControlEscape = false;
  settings.allShortcutEnabled = true;
  delegate.focusKeyMapping().keyboardChanged();
  EXPECT_EQ(shortcutUpdates_.back(), (std::pair<bool, bool>{true, true}));

  delegate.focusKeyMapping().failed("방해금지 키를 바꾸지 못했습니다.");
  EXPECT_EQ(dismissShortcut_->closes, 1);
  EXPECT_EQ(delegate.notificationShortcutError, std::optional<std::string>("방해금지 키를 바꾸지 못했습니다."));
  EXPECT_EQ(menu_->failures, std::vector<std::string>{"방해금지 키를 바꾸지 못했습니다."});

  dismissal_->report = DismissReport{.succeeded = true, .dismissedCount = 2};
  delegate.dismissVisibleNotifications();
  dismissal_->report = DismissReport{.succeeded = false, .message = "알림을 닫지 못했습니다."};
  delegate.dismissVisibleNotifications();
  delegate.terminating = true;
  delegate.dismissVisibleNotifications();
  EXPECT_EQ(dismissal_->requests, 2);
  EXPECT_EQ(menu_->failures.back(), "알림을 닫지 못했습니다.");
  EXPECT_EQ(menu_->failures.size(), 2u);

  // Merged shortcut settings: the page reads them again and the agent is told.
  delegate.shortcutSettingsChanged()();
  EXPECT_EQ(settings.reloads, 1);
  EXPECT_EQ(posted_, std::vector<std::string>{AppPresentation::powerPolicyChanged()});
}

TEST_F(DelegateTest, TheApplicationMenuCarriesTheDisplayName) {
  auto submenu = std::make_shared<ApplicationMenu>(ApplicationMenu{
      "Quorvane", {{"About Quorvane", nullptr}, {"Hide Quorvane Quorvane", nullptr}, {"Services", nullptr}}});
  ApplicationMenu main{"", {{"Quorvane", submenu}, {"Edit", nullptr}}};
  auto given = delegateEnvironment();
  given.mainMenu = [&main] { return &main; };
  int permissionRefreshes = 0;
  given.refreshPermissions = [&permissionRefreshes] { ++permissionRefreshes; };
  QuorvaneDelegate& delegate = makeDelegate(std::move(given));

  delegate.applicationDidBecomeActive();
  const std::string& name = AppPresentation::name();
  EXPECT_EQ(main.items[0].title, name);
  EXPECT_EQ(submenu->title, name);
  EXPECT_EQ(submenu->items[0].title, "About " + name);
  EXPECT_EQ(submenu->items[1].title, "Hide " + name + " " + name);
  EXPECT_EQ(submenu->items[2].title, "Services");
  EXPECT_EQ(main.items[1].title, "Edit");
  EXPECT_EQ(permissionRefreshes, 1);

  // A menu without a first submenu is left alone.
  ApplicationMenu bare{"", {{"Quorvane", nullptr}}};
  auto without = delegateEnvironment();
  without.mainMenu = [&bare] { return &bare; };
  makeDelegate(std::move(without)).updateApplicationMenuName();
  EXPECT_EQ(bare.items[0].title, "Quorvane");
}

}  // namespace
}  // namespace tw
