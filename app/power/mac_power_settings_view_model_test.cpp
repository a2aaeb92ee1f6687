#include "app/power/mac_power_settings_view_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/power/mac_power_timeline_animator.hpp"
#include "app/power/testing_power_draft.hpp"

namespace tw {
namespace {

using Field = MacPowerField;
using PickerItem = MacPowerSettingsViewModel::PickerItem;
using testing::powerDraft;

const std::set<Field> kViewFields{Field::screenSaver, Field::displayOff, Field::lock};

struct RecordedCommit {
  MacPowerSettingsDraft previous, draft, boundAtSignal;
};

class MacPowerSettingsViewModelTest : public ::testing::Test {
 protected:
  MacPowerSettingsViewModel& make(MacPowerSettingsDraft settings, MacPowerSettingsViewModel::Options options = {}) {
    options.settings = settings;
    if (options.observedFields.empty()) options.observedFields = kViewFields;
    model_ = std::make_unique<MacPowerSettingsViewModel>(std::move(options));
    QObject::connect(model_.get(), &MacPowerSettingsViewModel::onCommit,
                     [this](const MacPowerSettingsDraft& previous, const MacPowerSettingsDraft& draft) {
                       commits_.push_back({previous, draft, model_->settings()});
                     });
    return *model_;
  }
  static std::vector<std::string> texts(const std::vector<PickerItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.text);
    return out;
  }

  std::unique_ptr<MacPowerSettingsViewModel> model_;
  std::vector<RecordedCommit> commits_;
};

TEST_F(MacPowerSettingsViewModelTest, CommitWritesTheBindingFirstAndOnlyForAChange) {
  auto& model = make(powerDraft(300, 600, 60));
  model.commit(powerDraft(300, 600, 60));
  EXPECT_TRUE(commits_.empty());
  model.commit(powerDraft(600, 600, 60));
  ASSERT_EQ(commits_.size(), 1u);
  EXPECT_EQ(commits_[0].previous, powerDraft(300, 600, 60));
  EXPECT_EQ(commits_[0].draft, powerDraft(600, 600, 60));
  EXPECT_EQ(commits_[0].boundAtSignal, powerDraft(600, 600, 60)) << "the binding holds the draft before the signal";
  EXPECT_EQ(model.settings(), powerDraft(600, 600, 60));
}

TEST_F(MacPowerSettingsViewModelTest, TimerItemsKeepAnOddValueDisabledFirst) {
  auto& model = make(powerDraft(240, std::nullopt, 60));
  const auto items = model.timerItems(Field::screenSaver);
  ASSERT_EQ(items.size(), 14u);
  EXPECT_EQ(items.front(), (PickerItem{"After 4 min", 240, false}));
  EXPECT_EQ(items[1], (PickerItem{"After 1 min", 60, true}));
  EXPECT_EQ(items[12], (PickerItem{"After 3 hr", 10800, true}));
  EXPECT_EQ(items.back(), (PickerItem{"Off", std::nullopt, true}));
  EXPECT_EQ(model.selectedIndex(Field::screenSaver), 0);
  // Display off absent: "Manually only", the last item, is selected.
  const auto displayOff = model.timerItems(Field::displayOff);
  EXPECT_EQ(displayOff.size(), 13u);
  EXPECT_EQ(displayOff.back().text, "Manually only");
  EXPECT_EQ(model.selectedIndex(Field::displayOff), 12);

  // Choosing a stop commits it, and the odd item is gone.
  model.choose(Field::screenSaver, 5);
  ASSERT_EQ(commits_.size(), 1u);
  EXPECT_EQ(commits_[0].draft.screenSaverAfter, 600);
  EXPECT_EQ(model.timerItems(Field::screenSaver).size(), 13u);
  // The odd item cannot be chosen; the selected one commits nothing.
  make(powerDraft(240, 600, 60));
  commits_.clear();
  model_->choose(Field::screenSaver, 0);
  model_->choose(Field::displayOff, model_->selectedIndex(Field::displayOff));
  EXPECT_TRUE(commits_.empty());
}

TEST_F(MacPowerSettingsViewModelTest, LockItemsFromImmediateToManual) {
  auto& model = make(powerDraft(300, 600, 60));
  const auto texts = MacPowerSettingsViewModelTest::texts(model.timerItems(Field::lock));
  ASSERT_EQ(texts.size(), 9u);
  EXPECT_EQ(texts.front(), "When the screen saver starts or the display turns off");
  EXPECT_EQ(texts[7], "8 hr after screen saver or display off");
  EXPECT_EQ(texts.back(), "Manually only");
}

TEST_F(MacPowerSettingsViewModelTest, UnobservedAndUneditableFields) {
  MacPowerSettingsViewModel::Options options;
  options.observedFields = {Field::displayOff, Field::lock};
  options.editableFields = {Field::displayOff};
  auto& model = make(powerDraft(300, 600, 60), options);
  EXPECT_EQ(model.timerItems(Field::screenSaver), (std::vector<PickerItem>{{"Unavailable", std::nullopt, true}}));
  EXPECT_EQ(model.accessibilityValue(Field::screenSaver), "Unavailable");
  EXPECT_EQ(model.help(Field::screenSaver), "After 5 min");
  EXPECT_FALSE(model.pickerEnabled(Field::lock));
  EXPECT_EQ(model.help(Field::lock), "Controlled by macOS or a management policy");
  EXPECT_EQ(model.accessibilityValue(Field::lock), "1 min after screen saver or display off");
  EXPECT_TRUE(model.pickerEnabled(Field::displayOff));
  EXPECT_EQ(model.help(Field::displayOff), "After 10 min");
  model.choose(Field::lock, 0);
  EXPECT_TRUE(commits_.empty());
}

TEST_F(MacPowerSettingsViewModelTest, ApplyingOrADragDisablesEveryControlAndADragShowsThePreview) {
  MacPowerSettingsViewModel::Options options;
  options.editableKeepWorking = true;
  options.powerSource = "ac";
  options.powerSources = {"ac", "battery"};
  auto& model = make(powerDraft(300, 600, 60), options);
  const auto allDisabled = [&] {
    for (const Field field : kViewFields) EXPECT_FALSE(model.pickerEnabled(field));
    EXPECT_TRUE(model.editing());
    model.setKeepWorking(false);
    model.choose(Field::displayOff, 2);
    model.choosePowerSource(1);
    EXPECT_TRUE(commits_.empty());
    EXPECT_EQ(model.powerSource(), "ac");
  };
  model.setApplying(true);
  allDisabled();
  model.setApplying(false);

  model.animator().begin(Field::displayOff, model.settings(), 1108, true);
  model.animator().preview = powerDraft(300, 1800, 60);
  allDisabled();
  EXPECT_EQ(model.shown(), powerDraft(300, 1800, 60));
  EXPECT_EQ(model.timerItems(Field::displayOff)[model.selectedIndex(Field::displayOff)].tag, 1800);
  EXPECT_EQ(model.settings(), powerDraft(300, 600, 60)) << "the preview is never written";
  // Leaving the screen ends the drag and commits nothing.
  model.leaveScreen();
  EXPECT_FALSE(model.animator().drag.get());
  EXPECT_TRUE(commits_.empty());
  EXPECT_EQ(model.shown(), powerDraft(300, 600, 60));
}

TEST_F(MacPowerSettingsViewModelTest, KeepWorkingCommitsTheBoundDraftWithOnlyThatChanged) {
  MacPowerSettingsViewModel::Options options;
  options.editableKeepWorking = true;
  auto& model = make(powerDraft(300, 600, 60), options);
  model.setKeepWorking(false);
  ASSERT_EQ(commits_.size(), 1u);
  MacPowerSettingsDraft expected = powerDraft(300, 600, 60);
  expected.keepWorking = false;
  EXPECT_EQ(commits_[0].draft, expected);

  make(powerDraft(300, 600, 60));  // not editable
  commits_.clear();
  model_->setKeepWorking(false);
  EXPECT_TRUE(commits_.empty());
  EXPECT_TRUE(model_->settings().keepWorking);
}

TEST_F(MacPowerSettingsViewModelTest, PowerSourceRowAndFormHeight) {
  const struct {
    std::optional<std::string> source;
    std::vector<std::string> sources;
    bool row;
    double height;
  } cases[] = {
      {"ac", {"ac"}, false, 352},
      {"ac", {"ac", "battery"}, true, 392},
      {std::nullopt, {"ac", "battery"}, false, 392},
      {std::nullopt, {}, false, 352},
  };
  for (const auto& c : cases) {
    MacPowerSettingsViewModel::Options options;
    options.powerSource = c.source;
    options.powerSources = c.sources;
    auto& model = make(powerDraft(300, 600, 60), options);
    EXPECT_EQ(model.powerSourceRowShown(), c.row) << c.sources.size();
    EXPECT_EQ(model.formHeight(), c.height) << c.sources.size();
  }
  const struct {
    const char* identifier;
    const char* label;
  } labels[] = {{"ac", "On power adapter"}, {"battery", "On battery"}, {"ups", "UPS"}, {"<b>x</b>", "On power adapter"}};
  for (const auto& l : labels) EXPECT_EQ(MacPowerSettingsViewModel::powerSourceLabel(l.identifier), l.label);

  // Choosing a source tells the owner once; the chosen one again tells nothing.
  MacPowerSettingsViewModel::Options options;
  options.powerSource = "ac";
  options.powerSources = {"ac", "battery"};
  auto& model = make(powerDraft(300, 600, 60), options);
  QStringList chosen;
  QObject::connect(&model, &MacPowerSettingsViewModel::powerSourceChosen,
                   [&chosen](const QString& identifier) { chosen << identifier; });
  model.choosePowerSource(1);
  model.choosePowerSource(1);
  model.choosePowerSource(7);
  EXPECT_EQ(chosen, QStringList{"battery"});
  EXPECT_EQ(model.powerSource(), "battery");
  EXPECT_EQ(model.powerSourceIndex(), 1);
  EXPECT_TRUE(commits_.empty());
}

}  // namespace
}  // namespace tw
