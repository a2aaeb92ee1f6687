#include "app/power/mac_power_host_editor.hpp"

#include <gtest/gtest.h>

#include "app/power/mac_power_settings_view_model.hpp"
#include "app/power/testing_power_draft.hpp"
#include "app/power/testing_power_host.hpp"
#include "controller/model/testing_model.hpp"

namespace tw {
namespace {

using testing::powerDraft;
using testing::powerSnapshot;
using Fields = MacPowerHostEditor::Fields;
using Change = MacPowerHostEditor::Change;
constexpr auto kAll = MacPowerFieldInfo::allCases;

// The draft of a Mac that sleeps while its display is off or it is locked.
MacPowerSettingsDraft sleeping(MacPowerSettingsDraft draft) {
  draft.keepWorking = false;
  return draft;
}

TEST(MacPowerHostEditorMapping, TheObservedDraftAndTheFieldSetsFollowTheSnapshotForTheSource) {
  MacPowerSnapshot desktop = powerSnapshot("M1", {"ac"});
  desktop.sources[0].systemSleepMinutes = 10;
  MacPowerSnapshot managed = powerSnapshot("M1", {"ac", "battery"});
  managed.screenSaver.managed = true;
  managed.lockDelay = MacPowerTimer{.seconds = std::nullopt, .available = false};
  MacPowerSnapshot offTimers = powerSnapshot("M1", {"ac"});
  offTimers.screenSaver.seconds.reset();
  offTimers.sources[0].displayOff.seconds.reset();
  offTimers.sources[0].systemSleepMinutes.reset();
  const struct {
    const char* name;
    MacPowerSnapshot snapshot;
    std::string source;
    MacPowerSettingsDraft draft;
    Fields fields;
  } cases[] = {
      {"a desktop Mac, battery asked", desktop, "battery", sleeping(powerDraft(300, std::nullopt, 60)),
       Fields{.editable = {MacPowerField::screenSaver, MacPowerField::lock},
              .observed = {MacPowerField::screenSaver, MacPowerField::lock},
              .editableKeepWorking = false,
              .lockMomentAvailable = false,
              .powerSources = {"ac"}}},
      {"a desktop Mac that sleeps", desktop, "ac", sleeping(powerDraft(300, 600, 60)),
       Fields{.editable = {kAll.begin(), kAll.end()},
              .observed = {kAll.begin(), kAll.end()},
              .editableKeepWorking = true,
              .lockMomentAvailable = true,
              .powerSources = {"ac"}}},
      {"managed screen saver, unreadable lock", managed, "battery", powerDraft(300, 600, std::nullopt),
       Fields{.editable = {MacPowerField::displayOff},
              .observed = {MacPowerField::screenSaver, MacPowerField::displayOff},
              .editableKeepWorking = true,
              .lockMomentAvailable = false,
              .powerSources = {"ac", "battery"}}},
      {"timers off, sleep not reported", offTimers, "ac", sleeping(powerDraft(std::nullopt, std::nullopt, 60)),
       Fields{.editable = {kAll.begin(), kAll.end()},
              .observed = {kAll.begin(), kAll.end()},
              .editableKeepWorking = false,
              .lockMomentAvailable = true,
              .powerSources = {"ac"}}},
      {"no sources", powerSnapshot("M1", {}), "ac", sleeping(powerDraft(300, std::nullopt, 60)),
       Fields{.editable = {MacPowerField::screenSaver, MacPowerField::lock},
              .observed = {MacPowerField::screenSaver, MacPowerField::lock},
              .editableKeepWorking = false,
              .lockMomentAvailable = false,
              .powerSources = {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MacPowerHostEditor::observed(c.snapshot, c.source), c.draft) << c.name;
    EXPECT_EQ(MacPowerHostEditor::fields(c.snapshot, c.source), c.fields) << c.name;
  }
}

// The change a commit on "a@h" for the battery, of the machine "M1", makes.
Change batteryChange(MacPowerSetting field, MacPowerValue desired, MacPowerValue expected) {
  return Change{.address = "a@h", .source = "battery", .field = field, .desired = desired, .expected = expected,
                .machineID = "M1"};
}
MacPowerValue secondsValue(std::optional<int64_t> seconds) { return MacPowerValue{.seconds = seconds}; }
MacPowerValue enabledValue(bool enabled) { return MacPowerValue{.enabled = enabled}; }

TEST(MacPowerHostEditorMapping, OneCommitMakesAtMostOneChange) {
  const MacPowerSettingsDraft before = powerDraft(300, 600, 60);
  const struct {
    const char* name;
    MacPowerSettingsDraft before;
    MacPowerSettingsDraft after;
    std::optional<Change> sent;
  } cases[] = {
      {"keep working wins over the screen saver", sleeping(powerDraft(300, 600, 60)), powerDraft(900, 600, 60),
       batteryChange(MacPowerSetting::keepWorking, enabledValue(true), enabledValue(false))},
      {"the screen saver wins over the display off", before, powerDraft(900, 1200, 60),
       batteryChange(MacPowerSetting::screenSaver, secondsValue(900), secondsValue(300))},
      {"display off alone", before, powerDraft(300, 1200, 60),
       batteryChange(MacPowerSetting::displayOff, secondsValue(1200), secondsValue(600))},
      {"a lock of 600 s turned off", powerDraft(300, 600, 600), powerDraft(300, 600, std::nullopt),
       batteryChange(MacPowerSetting::lockDelay, secondsValue(std::nullopt), secondsValue(600))},
      {"off turned on", powerDraft(std::nullopt, 600, 60), before,
       batteryChange(MacPowerSetting::screenSaver, secondsValue(300), secondsValue(std::nullopt))},
      {"identical drafts", before, before, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MacPowerHostEditor::commitChange(c.before, c.after, "a@h", "battery", "M1"), c.sent) << c.name;
  }
  const auto off =
      MacPowerHostEditor::commitChange(powerDraft(300, 600, 600), powerDraft(300, 600, std::nullopt), "", "ac", "M1");
  ASSERT_TRUE(off);
  EXPECT_EQ(off->desired.toJson(), json::Json::object()) << "no seconds and no enabled";
  EXPECT_EQ(off->expected.toJson(), (json::Json{{"seconds", 600}}));
}

class MacPowerHostEditorTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    power_ = std::make_unique<testing::RecordingPowerModel>(
        nullptr, *platform::UserDefaults::suite("com.vesk.Quorvane.test-editor"));
  }
  void TearDown() override {
    editor_.reset();
    power_.reset();
    ModelTest::TearDown();
  }

  MacPowerHostEditor& make(const MacPowerSnapshot& snapshot, const std::string& source = "ac") {
    editor_ = std::make_unique<MacPowerHostEditor>(
        *power_, MacPowerHost{.address = "a@h", .name = "Studio", .snapshot = snapshot}, snapshot, source,
        MacPowerHostEditor::observed(snapshot, source), [this](const std::string& id) { chosen_.push_back(id); });
    return *editor_;
  }
  void update(const MacPowerSnapshot& snapshot) {
    editor_->update(MacPowerHost{.address = "a@h", .name = "Studio", .snapshot = snapshot}, snapshot);
  }

  std::unique_ptr<testing::RecordingPowerModel> power_;
  std::unique_ptr<MacPowerHostEditor> editor_;
  std::vector<std::string> chosen_;
};

TEST_F(MacPowerHostEditorTest, ACommitBecomesOneChangeOfThisMacAndTheDraftReturnsWhenTheChangeEnds) {
  const MacPowerSnapshot snapshot = powerSnapshot("M1", {"ac", "battery"});
  MacPowerHostEditor& editor = make(snapshot, "battery");
  const MacPowerSettingsDraft shown = editor.draft();
  EXPECT_EQ(editor.view().settings(), shown);
  EXPECT_EQ(editor.view().powerSource(), "battery");

  // The user turns the lock off; the model starts working on it.
  MacPowerSettingsDraft edited = shown;
  edited.lockDelay = std::nullopt;
  editor.view().commit(edited);
  ASSERT_EQ(power_->changes.size(), 1u);
  EXPECT_EQ(power_->changes[0], (testing::PowerChangeCall{"a@h", "battery", MacPowerSetting::lockDelay,
                                                          MacPowerValue{}, MacPowerValue{.seconds = 60}, "M1"}));
  EXPECT_EQ(editor.draft(), edited) << "the edit shows while the model works";
  power_->isBusy = true;
  EXPECT_TRUE(editor.view().editing());
  power_->isBusy = true;  // written again, equal: no fall
  EXPECT_EQ(editor.draft(), edited);

  // A read that brings the same values leaves the edit alone.
  update(snapshot);
  EXPECT_EQ(editor.draft(), edited);

  // Refused or cancelled: the snapshot still holds 60 s, and the draft returns to it.
  power_->isBusy = false;
  EXPECT_EQ(editor.draft(), shown);
  EXPECT_EQ(editor.view().settings(), shown);
  EXPECT_FALSE(editor.view().editing());

  // An identical commit sends nothing.
  editor.view().commit(shown);
  EXPECT_EQ(power_->changes.size(), 1u);
}

TEST_F(MacPowerHostEditorTest, TheDraftFollowsANewSnapshotAtOnceEvenDuringAChange) {
  MacPowerSnapshot snapshot = powerSnapshot("M1", {"ac"});
  MacPowerHostEditor& editor = make(snapshot);
  power_->isBusy = true;
  snapshot.screenSaver.seconds = 1200;
  snapshot.sources[0].displayOff.seconds.reset();
  update(snapshot);
  auto expected = powerDraft(1200, std::nullopt, 60);
  EXPECT_EQ(editor.draft(), expected);
  EXPECT_EQ(editor.view().settings(), expected);
  EXPECT_FALSE(editor.view().pickerEnabled(MacPowerField::screenSaver)) << "still applying";

  // A Mac that no longer lets the display-off time be read shows it as unavailable.
  snapshot.sources[0].displayOff.available = false;
  update(snapshot);
  EXPECT_EQ(editor.view().timerItems(MacPowerField::displayOff).size(), 1u);
  EXPECT_FALSE(editor.view().lockMomentAvailableValue());
}

TEST_F(MacPowerHostEditorTest, ChoosingAnotherPowerSourceGoesToThePage) {
  MacPowerHostEditor& editor = make(powerSnapshot("M1", {"ac", "battery"}));
  editor.view().choosePowerSource(1);
  EXPECT_EQ(chosen_, std::vector<std::string>{"battery"});
  EXPECT_EQ(editor.source(), "ac") << "the page makes the editor of the new source";
}

}  // namespace
}  // namespace tw
