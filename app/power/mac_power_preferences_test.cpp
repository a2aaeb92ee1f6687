#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/app_login_item.hpp"
#include "app/power/mac_power_settings_model.hpp"
#include "app/power/testing_power_mac.hpp"
#include "contracts/shortcut_settings_store.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/mac/services/login_items.hpp"
#include "platform/sim/state/jsonl_log.hpp"

namespace tw::testing {
namespace {

// The power model's preferences with every callback recorded.
class MacPowerPreferencesTest : public PowerModelTest {
 protected:
  MacPowerSettingsModel& page() {
    MacPowerSettingsModel& made = power();
    made.shortcutsChanged = [this](bool local, bool all) { shortcuts_.emplace_back(local, all); };
    made.rotationShortcutsChanged = [this](bool arrows, bool reset) { rotations_.emplace_back(arrows, reset); };
    made.menuVisibilityChanged = [this](bool visible) { menus_.push_back(visible); };
    return made;
  }

  ShortcutSettingsStore store() const { return ShortcutSettingsStore(storage_); }

  std::vector<std::pair<bool, bool>> shortcuts_;
  std::vector<std::pair<bool, bool>> rotations_;
  std::vector<bool> menus_;
};

TEST_F(MacPowerPreferencesTest, AReloadCallsBackOnlyForTheSwitchesThatChanged) {
  MacPowerSettingsModel& model = page();
  model.reloadShortcutPreferences();
  EXPECT_TRUE(shortcuts_.empty() && rotations_.empty() && menus_.empty()) << "stored equals shown";

  ASSERT_TRUE(store().edit({{ShortcutSetting::dismissControlEscape, true}}));
  model.reloadShortcutPreferences();
  EXPECT_EQ(shortcuts_, (std::vector<std::pair<bool, bool>>{{true, true}}));
  EXPECT_EQ(model.notificationDismissKey(), NotificationDismissKey::controlEscape);
  EXPECT_TRUE(rotations_.empty());

  ASSERT_TRUE(store().edit({{ShortcutSetting::reset, false}}));
  model.reloadShortcutPreferences();
  EXPECT_EQ(rotations_, (std::vector<std::pair<bool, bool>>{{true, false}}));
  EXPECT_EQ(shortcuts_.size(), 1u);

  // The reload also runs on a closed model.
  model.close();
  ASSERT_TRUE(store().edit({{ShortcutSetting::arrows, false}}));
  model.reloadShortcutPreferences();
  EXPECT_EQ(rotations_.back(), (std::pair<bool, bool>{false, false}));
}

TEST_F(MacPowerPreferencesTest, TheSwitchesAreStoredFromAnyProcessAtAnyTime) {
  MacPowerSettingsModel& model = page();
  // Neither the closed model nor the missing shortcut ownership matters.
  model.close();
  ASSERT_FALSE(model.controllerAllowed);

  std::filesystem::remove(std::filesystem::path(storage_) / ShortcutSettingsStore::settingsFileName);
  model.enableShortcut();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(storage_) / ShortcutSettingsStore::settingsFileName))
      << "an edit without changes saves the file again";
  EXPECT_TRUE(shortcuts_.empty());

  model.enableShortcut(false);
  EXPECT_EQ(storedFields(), (std::map<std::string, bool>{{"local", false}}));
  EXPECT_FALSE(model.localShortcutEnabled);
  EXPECT_EQ(shortcuts_, (std::vector<std::pair<bool, bool>>{{false, true}}));

  model.selectNotificationDismissKey(NotificationDismissKey::controlEscape);
  EXPECT_TRUE(storedFields().at("dismissControlEscape"));
  EXPECT_EQ(model.notificationDismissKey(), NotificationDismissKey::controlEscape);
  model.selectNotificationDismissKey(NotificationDismissKey::focus);
  EXPECT_FALSE(storedFields().at("dismissControlEscape"));
  EXPECT_EQ(model.notificationDismissKey(), NotificationDismissKey::focus);

  model.enableRotationShortcut(std::nullopt, false);
  EXPECT_EQ(rotations_, (std::vector<std::pair<bool, bool>>{{true, false}}));
  EXPECT_FALSE(storedFields().contains("arrows"));
  EXPECT_FALSE(storedFields().contains("focus")) << "the focus switch is never written";
  EXPECT_EQ(model.error.get(), std::nullopt);
}

TEST_F(MacPowerPreferencesTest, AFailedStoreWriteIsTheErrorAndKeepsTheSwitches) {
  MacPowerSettingsModel& model = page();
  const auto lock = std::filesystem::path(storage_) / ShortcutSettingsStore::lockFileName;
  ASSERT_TRUE(std::filesystem::exists(lock)) << "the construction's read made the lock file";
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);

  model.enableShortcut(false, false);
  EXPECT_EQ(model.error.get(), std::optional<std::string>("단축키 저장소 잠금이 유효하지 않습니다."));
  EXPECT_TRUE(model.localShortcutEnabled && model.allShortcutEnabled);
  EXPECT_TRUE(shortcuts_.empty());
}

TEST_F(MacPowerPreferencesTest, TheMenuBarIconFollowsItsBooleanAndIsToldOnEverySet) {
  auto suite = defaults();
  ASSERT_TRUE(suite.setBool(MacPowerSettingsModel::menuBarIconKey, false));
  MacPowerSettingsModel& model = page();
  ASSERT_FALSE(model.menuBarIconVisible);

  struct Step {
    std::optional<json::Json> stored;  // absent: the key removed
    std::vector<bool> told;            // every callback so far
  };
  const std::vector<Step> steps = {{json::Json{{"int", 0}}, {true}},
                                   {json::Json{{"string", "x"}}, {true}},
                                   {json::Json{{"bool", false}}, {true, false}},
                                   {std::nullopt, {true, false, true}}};
  for (const Step& step : steps) {
    if (step.stored) {
      ASSERT_TRUE(suite.set(MacPowerSettingsModel::menuBarIconKey, *step.stored));
    } else {
      ASSERT_TRUE(suite.remove(MacPowerSettingsModel::menuBarIconKey));
    }
    model.reloadShortcutPreferences();
    EXPECT_EQ(menus_, step.told) << (step.stored ? step.stored->dump() : "removed");
  }
  EXPECT_TRUE(model.menuBarIconVisible);

  // Only the process that owns the shortcuts stores it.
  model.setMenuBarIconVisible(true);
  EXPECT_EQ(suite.boolValue(MacPowerSettingsModel::menuBarIconKey), std::nullopt);
  model.controllerAllowed = true;
  model.setMenuBarIconVisible(true);
  EXPECT_EQ(suite.boolValue(MacPowerSettingsModel::menuBarIconKey), true);
  EXPECT_EQ(menus_.back(), true);
  EXPECT_EQ(menus_.size(), 4u) << "told although nothing changed";

  model.close();
  model.setMenuBarIconVisible(false);
  EXPECT_EQ(suite.boolValue(MacPowerSettingsModel::menuBarIconKey), true);
  EXPECT_EQ(menus_.size(), 4u);
}

TEST_F(MacPowerPreferencesTest, AMissingOwnerMakesEveryPreferenceOperationANoOp) {
  MacPowerSettingsModel& model = page();
  model.controllerAllowed = true;
  model_.reset();
  model.enableShortcut(false);
  model.selectNotificationDismissKey(NotificationDismissKey::controlEscape);
  model.setMenuBarIconVisible(false);
  model.setLoginEnabled(true);
  model.reloadShortcutPreferences();
  EXPECT_TRUE(model.localShortcutEnabled);
  EXPECT_FALSE(model.dismissUsesControlEscape);
  EXPECT_TRUE(model.menuBarIconVisible);
  EXPECT_FALSE(model.loginChanging);
  EXPECT_TRUE(shortcuts_.empty() && menus_.empty());
}

// The login item of a settings client of a separated build, on the
// simulated Mac's login items.
class MacPowerLoginTest : public MacPowerPreferencesTest {
 protected:
  void SetUp() override {
    MacPowerPreferencesTest::SetUp();
    bundle_.info["QuorvaneLoginLauncherEnabled"] = true;
    bundle_.info["QuorvaneBackgroundControllerEnabled"] = true;
    auto given = environment();
    given.bundle = bundle_;
    make(true, std::nullopt, std::move(given));
  }

  std::string service() const { return AppLoginItem::service(AppLoginItem::Role::launcher, bundle_); }
  size_t registrations() const {
    size_t count = 0;
    const auto records = platform::sim::readRecords(platform::sim::SimHome(home_), "launches.jsonl");
    if (!records) return 0;
    for (const auto& record : *records) count += record.dump().find("loginItems.register") != std::string::npos;
    return count;
  }

  AppBundle bundle_{"/Applications/Tarnwick.app", {{"CFBundleIdentifier", std::string("com.vesk.Quorvane")}}};
};

TEST_F(MacPowerLoginTest, OneChangeAtATimeAndAFailureIsTheErrorWithTheStatusReadAgain) {
  MacPowerSettingsModel& model = page();
  model.controllerAllowed = true;
  // The process keeps the login items of the first simulated Mac it asked;
  // ctest runs every test in a process of its own.
  ASSERT_EQ(platform::sim::runCommand({"login-items", "set", service(), "notFound"}).exit, 0);
  if (platform::LoginItems::system().status(service()) != platform::LoginItemStatus::notFound) {
    GTEST_SKIP() << "this process's login items belong to another test's Mac";
  }
  ASSERT_EQ(platform::sim::runCommand({"login-items", "set", service(), "notRegistered"}).exit, 0);

  model.canStartOperation = [] { return false; };
  model.setLoginEnabled(true);
  EXPECT_FALSE(model.loginChanging);
  drain();
  EXPECT_EQ(registrations(), 0u);
  model.canStartOperation = [] { return true; };

  ASSERT_EQ(platform::sim::runCommand({"login-items", "fail", "register", service(), "E"}).exit, 0);
  model.setLoginEnabled(true);
  EXPECT_TRUE(model.loginChanging);
  ASSERT_TRUE(spinUntil([&] { return !model.loginChanging; }));
  EXPECT_EQ(model.error.get(), std::optional<std::string>("E"));
  EXPECT_EQ(model.loginStatus(), platform::LoginItemStatus::notRegistered);
  EXPECT_FALSE(model.loginTask);

  ASSERT_EQ(platform::sim::runCommand({"login-items", "fail", "register", service(), "none"}).exit, 0);
  const size_t before = registrations();
  model.setLoginEnabled(true);
  model.setLoginEnabled(false);  // ignored: a change runs
  EXPECT_TRUE(model.loginChanging);
  bool finished = false;
  finishInto(model, finished);
  ASSERT_TRUE(spinUntil([&] { return finished; }));
  EXPECT_FALSE(model.loginChanging) << "the termination path waited for the change";
  EXPECT_EQ(registrations(), before + 1);
  EXPECT_EQ(model.loginStatus(), platform::LoginItemStatus::enabled);
}

}  // namespace
}  // namespace tw::testing
