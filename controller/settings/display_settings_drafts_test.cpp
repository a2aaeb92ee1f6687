#include <gtest/gtest.h>

#include <limits>

#include "controller/settings/display_settings_model.hpp"
#include "controller/settings/testing_settings_owner.hpp"

namespace tw {
namespace {

using testing::makeMode;
using testing::settingsDisplay;
using testing::SettingsModelTest;

// A model that lets the test end its busy state.
class UnlockingSettings : public DisplaySettingsModel {
 public:
  using DisplaySettingsModel::DisplaySettingsModel;
  using DisplaySettingsModel::unlock;
};

class DraftTest : public SettingsModelTest {
 protected:
  // Two displays of this Mac, one mirroring the other, and one of another Mac.
  DisplaySettingsModel& desk() {
    auto& model = make();
    auto mirror = settingsDisplay("a/R");
    mirror.mirrorsDisplayUUID = "a/M";
    model.setInventories({settingsDisplay("a/M", true), mirror, settingsDisplay("a/X"), settingsDisplay("b/Y", true)});
    model.routes = {{"a/M", ""}, {"a/R", ""}, {"a/X", ""}, {"b/Y", "b.sim"}};
    return model;
  }
  static std::optional<std::string> role(const DisplaySettingsModel& model, const std::string& screenID) {
    const auto found = model.roleDrafts().find(screenID);
    return found == model.roleDrafts().end() ? std::nullopt : found->second.role;
  }
};

TEST_F(DraftTest, RolesAreDraftedOnlyForAnAcceptableSource) {
  auto& model = desk();
  model.selectRole("extend", "a/X");
  EXPECT_EQ(role(model, "a/X"), "extended");
  model.selectRole("extended", "a/R");
  EXPECT_EQ(role(model, "a/R"), "extended");

  model.setError("kept");
  for (const char* refused : {"mirror:a/X", "mirror:b/Y", "mirror:a/R", "mirror:", "sideways"}) {
    const auto before = model.roleDrafts();
    model.selectRole(refused, "a/X");
    EXPECT_EQ(model.roleDrafts(), before) << refused;
    EXPECT_EQ(model.error(), "kept") << refused;
  }
  model.selectRole("mirror:a/M", "a/X");
  EXPECT_EQ(model.roleDrafts().at("a/X").mirrorSourceUUID, "a/M");
  EXPECT_FALSE(model.error());

  // One drafted main per Mac; another Mac's stays.
  model.selectRole("main", "b/Y");
  model.selectRole("main", "a/R");
  model.selectRole("main", "a/X");
  EXPECT_EQ(role(model, "a/X"), "main");
  EXPECT_EQ(role(model, "a/R"), std::nullopt);
  EXPECT_EQ(role(model, "b/Y"), "main");

  // A role replaces a drafted mode.
  auto drafts = model.roleDrafts();
  drafts["a/M"] = DisplaySettingsChange{.displayUUID = "a/M", .modeID = 3, .modeKey = "k"};
  model.setRoleDrafts(drafts);
  model.selectRole("extended", "a/M");
  EXPECT_EQ(model.roleDrafts().at("a/M"), (DisplaySettingsChange{.displayUUID = "a/M", .role = "extended"}));

  // Nothing while the user may not change settings.
  model.setBusy(true);
  model.selectRole("extended", "b/Y");
  EXPECT_EQ(role(model, "b/Y"), "main");
}

TEST_F(DraftTest, TheSliderRoundsThenClampsToItsPositions) {
  auto& model = make();
  auto modes = std::vector{makeMode(1920, 1080, 3840, 2160, 1), makeMode(1600, 900, 3200, 1800, 3),
                           makeMode(1280, 720, 2560, 1440, 2)};
  modes[0].isCurrent = true;
  auto a = settingsDisplay("a/A", true, modes);
  a.hardware = DisplayHardware{false, 480, 270, 0, 0, std::nullopt, std::nullopt, std::nullopt};
  auto b = a;
  b.screenID = b.displayUUID = "b/B";
  b.physicalID = "edid:1:b:1";
  b.isMain = false;
  model.setInventories({a, b});
  const auto targets = model.sharedSliderTargets();
  ASSERT_EQ(targets.size(), 3u);
  struct Case {
    double value;
    std::optional<double> target;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  const Case cases[] = {{2.5, targets[2]}, {-1, targets[0]}, {0.5, targets[1]}, {1.4, targets[1]},
                        {nan, targets[1]}, {infinity, targets[1]}, {-infinity, targets[1]}};
  for (const auto& c : cases) {
    model.setSlider(c.value, "a/A");
    EXPECT_EQ(model.preferences().targetMMPerPoint, c.target) << c.value;
  }

  // An individual display keeps the mode of its position.
  model.setIndividual(true, "b/B");
  const std::string key = model.key(b);
  EXPECT_EQ(model.preferences().individualModeKeys.at(key), modes[0].stableKey()) << "its current mode";
  model.setSlider(9, "b/B");
  const auto choices = model.choices(b);
  EXPECT_EQ(model.preferences().individualModeKeys.at(key), choices.back().stableKey());
  model.setIndividual(false, "b/B");
  EXPECT_FALSE(model.isIndividual(b));
  EXPECT_EQ(model.preferences().individualModeKeys.at(key), choices.back().stableKey()) << "the key stays";

  // Without current or chosen mode: individual, with no mode key.
  model.setInventories({settingsDisplay("c/C", true)});
  model.setIndividual(true, "c/C");
  EXPECT_TRUE(model.isIndividual(model.inventories()[0]));
  EXPECT_FALSE(model.preferences().individualModeKeys.contains(model.key(model.inventories()[0])));
}

TEST_F(DraftTest, SliderPresentationHandsOverOneStopPerPosition) {
  auto& model = make();
  auto modes = std::vector{makeMode(1920, 1080, 3840, 2160, 1), makeMode(1280, 720, 2560, 1440, 2)};
  modes[0].isCurrent = true;
  auto a = settingsDisplay("a/A", true, modes);
  a.hardware = DisplayHardware{false, 480, 270, 0, 0, std::nullopt, std::nullopt, std::nullopt};
  model.setInventories({a});
  model.beginSliderPresentation("a/A");
  ASSERT_EQ(owner_->preparedStops.size(), 1u);
  EXPECT_EQ(owner_->preparedStops[0].size(), model.sharedSteps().size());

  model.sharedInventoryComplete = false;
  model.beginSliderPresentation("a/A");
  EXPECT_TRUE(owner_->preparedStops.back().empty());

  model.setIndividual(true, "a/A");
  model.beginSliderPresentation("a/A");
  const auto& stops = owner_->preparedStops.back();
  ASSERT_EQ(stops.size(), model.choices(a).size());
  for (size_t i = 0; i < stops.size(); ++i) EXPECT_EQ(stops[i].at("a/A"), model.choices(a)[i]);
}

TEST_F(DraftTest, ResetAndUnlockEndOnlyWhatTheyOwn) {
  auto& model = desk();
  model.selectRole("extended", "a/X");
  model.previewSteps = {{"", "T"}};
  model.resetDraft();
  EXPECT_FALSE(model.roleDrafts().empty()) << "not during a preview";
  model.previewSteps.clear();
  model.submittingShared = true;
  model.resetDraft();
  EXPECT_TRUE(model.roleDrafts().empty());
  EXPECT_EQ(owner_->clearedPreviews, 0) << "a shared edit under way keeps the canvas preview";
  model.submittingShared = false;
  model.resetDraft();
  EXPECT_EQ(owner_->clearedPreviews, 1);

  model_.reset();
  auto unlocking = std::make_unique<UnlockingSettings>(owner_.get());
  owner_->centralBusy = true;
  unlocking->setBusy(true);
  unlocking->unlock();
  EXPECT_FALSE(unlocking->isBusy());
  EXPECT_TRUE(owner_->centralBusy) << "without ownsBusy the central flag is not this model's";
  unlocking->ownsBusy = true;
  unlocking->unlock();
  EXPECT_FALSE(owner_->centralBusy);
  EXPECT_FALSE(unlocking->ownsBusy);
}

}  // namespace
}  // namespace tw
