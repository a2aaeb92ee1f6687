#include <gtest/gtest.h>

#include "controller/settings/display_settings_model.hpp"
#include "controller/settings/testing_settings_owner.hpp"

namespace tw {
namespace {

using testing::settingsDisplay;
using testing::sizedDisplay;
using testing::SettingsModelTest;

TEST_F(SettingsModelTest, DisplayLookupsFallThroughThePanelsRules) {
  auto& model = make();
  EXPECT_FALSE(model.display());
  const auto remoteMain = settingsDisplay("b/M", true);
  const auto localOther = settingsDisplay("a/X");
  const auto localMain = settingsDisplay("a/L", true);
  const auto unrouted = settingsDisplay("c/U");
  model.setInventories({remoteMain, localOther, localMain, unrouted});
  model.routes = {{"b/M", "hub.sim"}, {"a/X", ""}, {"a/L", ""}};

  owner_->selected = "nowhere";
  EXPECT_EQ(model.display()->screenID, "a/L");
  owner_->selected = "c/U";
  EXPECT_EQ(model.display()->screenID, "c/U");
  EXPECT_EQ(model.display("a/X")->screenID, "a/X");
  EXPECT_FALSE(model.display("nowhere"));

  owner_->selected.reset();
  model.routes.erase("a/L");
  EXPECT_EQ(model.display()->screenID, "a/X");
  model.routes.erase("a/X");
  EXPECT_EQ(model.display()->screenID, "b/M");
  model.setInventories({localOther, unrouted});
  EXPECT_EQ(model.display()->screenID, "a/X");

  model.routes = {{"a/X", ""}, {"b/M", "hub.sim"}};
  EXPECT_TRUE(model.isLocal(localOther));
  EXPECT_FALSE(model.isLocal(unrouted));
  EXPECT_FALSE(model.isLocal(remoteMain));
  EXPECT_TRUE(model.sameHost(unrouted, settingsDisplay("d/V")));
  EXPECT_FALSE(model.sameHost(unrouted, localOther));
  EXPECT_FALSE(model.sameHost(localOther, remoteMain));
  model.routes["c/U"] = "";
  EXPECT_TRUE(model.sameHost(unrouted, localOther));
}

TEST_F(SettingsModelTest, SliderStandsOnTheSharedStepsAndTheIndividualChoices) {
  auto& model = make();
  const auto a = sizedDisplay("a/A", true);
  const auto b = sizedDisplay("b/B");
  model.setInventories({a, b});
  ASSERT_EQ(model.sharedSliderTargets(), (std::vector<double>{0.25, 0.375}));
  EXPECT_EQ(model.sliderMaximum(a), 1);
  EXPECT_TRUE(model.canAdjustSlider(a));

  // Halfway between the two steps: the lower position.
  auto preferences = model.preferences();
  preferences.targetMMPerPoint = 0.3125;
  model.setPreferences(preferences);
  EXPECT_EQ(model.selectedIndex(a), 0);
  preferences.targetMMPerPoint = 0.36;
  model.setPreferences(preferences);
  EXPECT_EQ(model.selectedIndex(a), 1);

  // An individual display stands on its own choices.
  preferences.individualDisplayIDs.insert(model.key(b));
  model.setPreferences(preferences);
  EXPECT_TRUE(model.isIndividual(b));
  EXPECT_EQ(model.sliderMaximum(b), model.choices(b).size() - 1);

  // One choice, or no shared step: nothing to slide.
  auto single = sizedDisplay("c/C");
  single.modes.resize(1);
  preferences.individualDisplayIDs.insert(model.key(single));
  model.setInventories({a, b, single});
  model.setPreferences(preferences);
  EXPECT_EQ(model.sliderMaximum(single), 0);
  EXPECT_FALSE(model.canAdjustSlider(single)) << "its one choice already runs";
  model.setInventories({settingsDisplay("d/D", true)});
  model.setPreferences({});
  EXPECT_TRUE(model.sharedSteps().empty());
  EXPECT_EQ(model.sliderMaximum(model.inventories().front()), 0);
  EXPECT_FALSE(model.canAdjustSlider(model.inventories().front()));
}

TEST_F(SettingsModelTest, OneSharedStepThatEveryDisplayRunsCannotBeAdjusted) {
  auto& model = make();
  auto a = sizedDisplay("a/A", true);
  auto b = sizedDisplay("b/B");
  a.modes.resize(1);
  b.modes.resize(1);
  model.setInventories({a, b});
  ASSERT_EQ(model.sharedSteps().size(), 1u);
  EXPECT_EQ(model.selectedIndex(a), 0);
  EXPECT_FALSE(model.canAdjustSlider(a));
  b.modes.front().isCurrent = false;
  model.setInventories({a, b});
  ASSERT_EQ(model.sharedSteps().size(), 1u);
  EXPECT_TRUE(model.canAdjustSlider(a)) << "one display's current mode is unknown";

  // A mirrored display never slides.
  b.modes.front().isCurrent = true;
  b.mirrorsDisplayUUID = a.displayUUID;
  model.setInventories({a, b, sizedDisplay("c/C")});
  EXPECT_FALSE(model.canAdjustSlider(b));
  EXPECT_TRUE(model.blocksLayout());
}

TEST_F(SettingsModelTest, AnIncompleteInventoryOffersNoSharedSizeAndReadsUnavailable) {
  auto& model = make();
  auto mirrored = sizedDisplay("c/C");
  mirrored.mirrorsDisplayUUID = "elsewhere";
  model.setInventories({sizedDisplay("a/A", true), sizedDisplay("b/B", false, 2), mirrored});
  auto preferences = model.preferences();
  preferences.individualDisplayIDs.insert(model.key(model.inventories()[0]));
  model.setPreferences(preferences);
  const auto planned = model.matches();
  ASSERT_EQ(planned.size(), 3u);

  model.sharedInventoryComplete = false;
  EXPECT_TRUE(model.sharedSteps().empty());
  EXPECT_TRUE(model.sharedSliderTargets().empty());
  const auto matches = model.matches();
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0], planned[0]) << "individual";
  EXPECT_EQ(matches[2], planned[2]) << "mirrored";
  EXPECT_EQ(matches[1].status, DisplayTextSizeMatchStatus::unavailable);
  EXPECT_EQ(matches[1].reason, "디스플레이 정보를 다시 확인해 주세요.");
  EXPECT_EQ(matches[1].mode, planned[1].mode);
  EXPECT_EQ(matches[1].actualMMPerPoint, 0.375);
  EXPECT_FALSE(matches[1].mismatchPercent);
}

}  // namespace
}  // namespace tw
