#include "app/displays/views/display_settings_presentation.hpp"

#include <gtest/gtest.h>

#include <QLocale>
#include <chrono>

#include "contracts/testing_modes.hpp"
#include "controller/model/quorvane_model.hpp"
#include "controller/model/testing_model.hpp"
#include "controller/settings/display_settings_model.hpp"
#include "model/testing_screens.hpp"

namespace tw {
namespace {

using Role = DisplaySettingsPresentation::Role;
using Choice = DisplaySettingsPresentation::DisplayChoice;

// Two displays of this Mac ("mac-a": its main panel A1 and a monitor A2) and
// one of another Mac ("mac-b": B1), on the canvas and in the settings model.
class DisplaySettingsPresentationTest : public testing::ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    model_ = &make();
    a1_.name = "Panel";
    a2_.name = "Monitor";
    b1_.name = "Far";
    b1_.macName = "Laptop";
    model_->screens = std::vector<Screen>{a1_, a2_, b1_};
    settings().routes = {{"mac-a/A1", ""}, {"mac-a/A2", ""}, {"mac-b/B1", "laptop.local"}};
    settings().setInventories({inventory("mac-a/A1", "A1", "Panel", true), inventory("mac-a/A2", "A2", "Monitor"),
                               inventory("mac-b/B1", "B1", "Far", true)});
  }
  void TearDown() override {
    QLocale::setDefault(QLocale::c());
    ModelTest::TearDown();
  }

  static DisplaySettingsInventory inventory(std::string screenID, std::string uuid, std::string name,
                                            bool main = false) {
    DisplaySettingsInventory display;
    display.screenID = std::move(screenID);
    display.displayUUID = std::move(uuid);
    display.physicalID = "edid:" + display.displayUUID;
    display.name = std::move(name);
    display.isMain = main;
    auto current = testing::makeMode(1920, 1080, 1920, 1080);
    current.isCurrent = true;
    display.modes = {current};
    return display;
  }

  DisplaySettingsModel& settings() { return model_->displaySettings(); }
  DisplaySettingsPresentation shown(const std::optional<std::string>& id = "mac-a/A2", bool gone = false) {
    return presentation(settings(), gone ? nullptr : model_, id, clock_);
  }
  void draftRole(const std::string& screenID, std::optional<std::string> role,
                 std::optional<std::string> source = std::nullopt) {
    auto drafts = settings().roleDrafts();
    DisplaySettingsChange change;
    change.role = std::move(role);
    change.mirrorSourceUUID = std::move(source);
    drafts[screenID] = change;
    settings().setRoleDrafts(std::move(drafts));
  }
  // A2 with `modes`, sized on its own at `chosen` when given.
  void monitorModes(std::vector<DisplayModeOption> modes, std::optional<DisplayModeOption> chosen = std::nullopt) {
    auto list = settings().inventories();
    list[1].modes = std::move(modes);
    DisplayHardware panel;
    panel.widthMM = 597;
    panel.heightMM = 336;
    panel.pixelWidth = 2560;
    panel.pixelHeight = 1440;
    panel.pixelSizeSource = "edidPreferredTiming";
    list[1].hardware = panel;
    settings().setInventories(list);
    if (!chosen) return;
    auto preferences = settings().preferences();
    const std::string key = settings().key(list[1]);
    preferences.individualDisplayIDs.insert(key);
    preferences.individualModeKeys[key] = chosen->stableKey();
    settings().setPreferences(preferences);
  }
  static std::vector<std::string> ids(const std::vector<Role>& roles) {
    std::vector<std::string> list;
    for (const auto& role : roles) list.push_back(role.id);
    return list;
  }

  QuorvaneModel* model_ = nullptr;
  Screen a1_ = testing::makePrimaryScreen("mac-a", "A1", {0, 0, 1920, 1080});
  Screen a2_ = testing::makeScreen("mac-a", "A2", {1920, 0, 1920, 1080});
  Screen b1_ = testing::makePrimaryScreen("mac-b", "B1", {0, 1080, 1920, 1080});
};

TEST_F(DisplaySettingsPresentationTest, WithoutSelectionOrInventoriesIsTheEmptyOneMarkedUnavailable) {
  settings().setInventories({});
  DisplaySettingsPresentation expected;
  expected.roleTitle = "Unavailable";
  EXPECT_EQ(shown(std::nullopt), expected) << "the canvas has screens and nothing mirrors: no switcher";

  model_->screens = std::vector<Screen>{};
  expected.showDisplaySwitcher = true;
  EXPECT_EQ(shown(std::nullopt), expected);
  EXPECT_EQ(shown(std::nullopt, /*gone=*/true), expected);
  EXPECT_EQ(DisplaySettingsPresentation{}.displayName, "Select a display");
  EXPECT_EQ(DisplaySettingsPresentation{}.sizeLabel, "Current size");
}

TEST_F(DisplaySettingsPresentationTest, NamesComeFromTheCentralModelAndItsStateGatesEditing) {
  model_->aliases = std::map<std::string, std::string>{{a2_.physicalID, "  Desk  "}};
  auto p = shown();
  EXPECT_EQ(p.editableDisplayName, "Desk");
  EXPECT_EQ(p.displayName, "Desk");
  EXPECT_TRUE(p.hasCustomName);
  EXPECT_TRUE(p.canEditName);
  EXPECT_TRUE(p.canPairIdentity);
  EXPECT_FALSE(p.restriction);
  EXPECT_TRUE(p.available);
  EXPECT_EQ(p.displayChoices, (std::vector<Choice>{{"mac-a/A1", "Panel", false},
                                                   {"mac-a/A2", "Desk", true},
                                                   {"mac-b/B1", "Far", false}}));

  model_->dirty = true;
  p = shown();
  EXPECT_EQ(p.restriction, "Apply or revert your edits first.");
  EXPECT_FALSE(p.canPairIdentity);
  EXPECT_TRUE(p.canEditName);

  model_->dirty = false;
  model_->busy = true;
  p = shown();
  EXPECT_FALSE(p.canEditName);
  EXPECT_FALSE(p.canPairIdentity);

  model_->busy = false;
  settings().setBusy(true);
  p = shown();
  EXPECT_TRUE(p.loading);
  EXPECT_FALSE(p.canChange);
  EXPECT_FALSE(p.canEditName);
}

TEST_F(DisplaySettingsPresentationTest, AGoneOwnerLeavesTheInventoriesToNameTheDisplays) {
  model_->aliases = std::map<std::string, std::string>{{a2_.physicalID, "Desk"}};
  const auto p = shown("mac-a/A2", /*gone=*/true);
  EXPECT_FALSE(p.editableDisplayName);
  EXPECT_EQ(p.displayName, "Monitor");
  EXPECT_FALSE(p.hasCustomName);
  EXPECT_FALSE(p.canEditName);
  EXPECT_TRUE(p.pairingChoices.empty());
  EXPECT_TRUE(p.showDisplaySwitcher);
  EXPECT_TRUE(p.available);
  EXPECT_EQ(p.displayChoices[1], (Choice{"mac-a/A2", "Monitor", true}));

  // Without a selection the settings model's own choice is named from its inventory.
  model_->screens = std::vector<Screen>{};
  const auto fallback = shown(std::nullopt);
  EXPECT_EQ(fallback.displayName, "Panel");
  EXPECT_FALSE(fallback.editableDisplayName);
  EXPECT_TRUE(fallback.displayChoices[0].selected);
}

TEST_F(DisplaySettingsPresentationTest, TheRoleKeyChoosesTheSelectedRoleAndItsTitle) {
  const struct {
    std::optional<std::string> role;
    std::optional<std::string> source;
    std::optional<std::string> selected;  // the selected role's id
    const char* title;
    bool sizeOpen;  // slider and separate-size switch may be enabled
  } cases[] = {
      {std::nullopt, std::nullopt, "extend", "Extended display", true},
      {"main", std::nullopt, "main", "Main display", true},
      {"extend", std::nullopt, "extend", "Extended display", true},
      {"extended", std::nullopt, "extend", "Extended display", true},
      {"mirror", "A1", "mirror:A1", "Mirror Panel", false},
      {"mirror", std::nullopt, std::nullopt, "Mirroring", false},
      {"sideways", std::nullopt, std::nullopt, "Extended display", true},
      {"mirror:A1", std::nullopt, "mirror:A1", "Mirror Panel", false},
  };
  for (const auto& c : cases) {
    settings().setRoleDrafts({});
    if (c.role) draftRole("mac-a/A2", c.role, c.source);
    const auto p = shown();
    const auto label = c.role.value_or("(no draft)");
    ASSERT_EQ(ids(p.roles), (std::vector<std::string>{"main", "extend", "mirror:A1"}))
        << label << ": no display of another Mac is a mirror source";
    std::optional<std::string> selected;
    for (const auto& role : p.roles) {
      if (role.selected) selected = role.id;
    }
    EXPECT_EQ(selected, c.selected) << label;
    EXPECT_EQ(p.roleTitle, c.title) << label;
    EXPECT_EQ(p.individualEnabled, c.sizeOpen) << label;
    if (!c.sizeOpen) {
      EXPECT_FALSE(p.sliderEnabled) << label;
    }
  }
}

TEST_F(DisplaySettingsPresentationTest, AMirrorSourceThatMirrorsOrIsDraftedToIsListedDisabled) {
  EXPECT_TRUE(shown().roles[2].enabled);

  draftRole("mac-a/A1", "mirror", "A2");
  EXPECT_EQ(shown().roles[2], (Role{"mirror:A1", "Mirror Panel", false, false}));

  settings().setRoleDrafts({});
  auto list = settings().inventories();
  list[0].mirrorsDisplayUUID = "A9";
  settings().setInventories(list);
  const auto p = shown();
  EXPECT_FALSE(p.roles[2].enabled);
  EXPECT_TRUE(p.showDisplaySwitcher) << "a mirrored display shows the switcher";
  EXPECT_FALSE(p.canPairIdentity) << "mirroring holds layout editing";

  // The remote display lists only its own Mac's mirror sources: none.
  EXPECT_EQ(ids(shown("mac-b/B1").roles), (std::vector<std::string>{"main", "extend"}));
  EXPECT_EQ(shown("mac-b/B1").roleTitle, "Main display");
}

TEST_F(DisplaySettingsPresentationTest, TheSampleSizeAndLabelCompareTheModeWithTheReference) {
  auto standard = testing::makeMode(1920, 1080, 1920, 1080, 1);
  standard.isCurrent = true;
  auto large = testing::makeMode(2560, 1440, 2560, 1440, 2);
  auto largeHiDPI = testing::makeMode(2560, 1440, 5120, 2880, 3);
  auto defaultStandard = standard;
  defaultStandard.isDefault = true;

  const struct {
    std::vector<DisplayModeOption> modes;
    std::optional<DisplayModeOption> chosen;
    double fontSize;
    const char* label;
  } cases[] = {
      {{defaultStandard, large}, large, 9.75, "75% of default"},
      {{defaultStandard, largeHiDPI}, largeHiDPI, 9.75, "75% of default · HiDPI"},
      {{standard, large}, large, 9.75, "75% of current size"},
      {{defaultStandard}, std::nullopt, 13, "100% of default"},
      {{large}, std::nullopt, 13, "Current size"},
  };
  for (const auto& c : cases) {
    monitorModes(c.modes, c.chosen);
    const auto p = shown();
    EXPECT_DOUBLE_EQ(p.sampleFontSize, c.fontSize) << c.label;
    EXPECT_EQ(p.sizeLabel, c.label);
    settings().setPreferences({});
  }
}

TEST_F(DisplaySettingsPresentationTest, PendingSecondsRoundUpAndStopAtZero) {
  EXPECT_FALSE(shown().pendingSeconds);
  const double now = std::chrono::duration<double>(clock_.wallNow()).count();
  settings().setPreviewDeadline(Date::fromUnixSeconds(now + 2.1));
  EXPECT_EQ(shown().pendingSeconds, 3);
  settings().setPreviewDeadline(Date::fromUnixSeconds(now - 1));
  const auto p = shown();
  EXPECT_EQ(p.pendingSeconds, 0);
  EXPECT_FALSE(p.canEditName) << "a preview holds renaming";
  EXPECT_FALSE(p.canChange);
}

}  // namespace
}  // namespace tw
