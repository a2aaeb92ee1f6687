#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "contracts/display_planning_cache.hpp"
#include "contracts/display_scale_comparison.hpp"
#include "contracts/display_text_preview.hpp"
#include "contracts/shared_size_steps.hpp"
#include "contracts/testing_modes.hpp"
#include "contracts/text_size_planner.hpp"
#include "model/testing_screens.hpp"

namespace tw {
namespace {

using testing::makeMode;

// Panels without a native grid whose 1920 × 1080 mode has square points of
// 0.25 and 0.2 mm.
const DisplayHardware kQuarterPanel{false, 480, 270, 0, 0, std::nullopt, std::nullopt, std::nullopt};
const DisplayHardware kFifthPanel{false, 384, 216, 0, 0, std::nullopt, std::nullopt, std::nullopt};

DisplayModeOption previewCurrentMode() {
  DisplayModeOption mode = makeMode(1920, 1080, 1920, 1080);
  mode.isCurrent = true;
  return mode;
}

TEST(DisplayTextPreviewTest, TrueToSizeOnlyWithCurrentFactsForBothDisplays) {
  using DisplayTextPreviewCalculator::calculate;
  const auto mode = previewCurrentMode();
  const auto sized = calculate(mode, kQuarterPanel, mode, kFifthPanel, 13, true, true);
  EXPECT_TRUE(sized.canReproduce);
  EXPECT_FALSE(sized.reason);
  EXPECT_DOUBLE_EQ(*sized.predictedTargetHeightMM, 3.25);
  EXPECT_DOUBLE_EQ(sized.fontPointSize, 16.25);

  struct Case {
    const char* what;
    DisplayTextPreviewMetrics metrics;
    std::string reason;
  };
  auto notCurrent = mode;
  notCurrent.isCurrent = false;
  const Case cases[] = {
      {"no nominal size", calculate(mode, kQuarterPanel, mode, kFifthPanel, 0, true, true),
       "미리보기 글꼴 크기를 확인할 수 없습니다."},
      {"a size that is no number",
       calculate(mode, kQuarterPanel, mode, kFifthPanel, std::numeric_limits<double>::quiet_NaN(), true, true),
       "미리보기 글꼴 크기를 확인할 수 없습니다."},
      {"stale target facts", calculate(mode, kQuarterPanel, mode, kFifthPanel, 13, false, true),
       "선택한 디스플레이의 최신 크기 정보를 확인하고 있습니다."},
      {"an unmeasurable target", calculate(mode, std::nullopt, mode, kFifthPanel, 13, true, true),
       "선택한 디스플레이의 물리적 크기를 확인할 수 없어 기본 미리보기를 표시합니다."},
      {"a host mode not current", calculate(mode, kQuarterPanel, notCurrent, kFifthPanel, 13, true, true),
       "이 창이 표시되는 디스플레이의 현재 해상도를 확인하고 있습니다."},
      {"an unmeasurable host", calculate(mode, kQuarterPanel, mode, std::nullopt, 13, true, true),
       "이 창이 표시되는 디스플레이의 물리적 크기를 확인할 수 없어 기본 미리보기를 표시합니다."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.metrics.reason, c.reason) << c.what;
    EXPECT_FALSE(c.metrics.canReproduce) << c.what;
    EXPECT_EQ(c.metrics.fontPointSize, 13) << c.what;
  }
  // What could be measured is kept whichever reason decided.
  EXPECT_FALSE(cases[0].metrics.predictedTargetHeightMM);
  EXPECT_DOUBLE_EQ(*cases[0].metrics.targetMMPerPoint, 0.25);
  EXPECT_FALSE(cases[4].metrics.hostMMPerPoint);
  EXPECT_DOUBLE_EQ(*cases[4].metrics.predictedTargetHeightMM, 3.25);
}

DisplaySettingsInventory scaleInventoryOf(const std::string& screenID, const DisplayHardware& hardware) {
  DisplaySettingsInventory inventory;
  inventory.screenID = inventory.displayUUID = screenID;
  inventory.physicalID = "edid:1:" + screenID + ":1";
  inventory.hardware = hardware;
  inventory.modes = {previewCurrentMode(), makeMode(1280, 720, 2560, 1440, 2)};
  return inventory;
}

TEST(DisplayPlanningCacheTest, PlansOncePerInput) {
  const std::vector inventories{scaleInventoryOf("M/1", kQuarterPanel), scaleInventoryOf("M/2", kFifthPanel)};
  DisplayTextSizePreferences preferences;
  preferences.targetMMPerPoint = 0.25;
  DisplayPlanningCache cache;
  const auto plan = cache.plan(inventories, preferences);
  EXPECT_EQ(plan, DisplayTextSizePlanner::plan(inventories, preferences));
  EXPECT_EQ(cache.steps(inventories, preferences), DisplayTextSizePlanner::sharedSteps(inventories, preferences));
  EXPECT_EQ(cache.computations(), 1);

  preferences.targetMMPerPoint = 0.2;
  cache.plan(inventories, preferences);
  EXPECT_EQ(cache.computations(), 2);
  cache.steps({}, preferences);
  cache.plan({}, preferences);
  EXPECT_EQ(cache.computations(), 3);
}

Screen scaleScreenOf(const std::string& uuid, const DisplayHardware& hardware) {
  Screen screen = testing::makeScreen("M", uuid, {0, 0, 1920, 1080});
  screen.hardware = hardware;
  return screen;
}

TEST(DisplayScaleComparisonTest, EveryMeasurableScreenAgainstTheFirstByPriority) {
  // The larger panel leads, whatever the order given.
  const std::vector screens{scaleScreenOf("2", kFifthPanel), scaleScreenOf("1", kQuarterPanel)};
  const std::vector inventories{scaleInventoryOf("M/1", kQuarterPanel), scaleInventoryOf("M/2", kFifthPanel)};
  const auto compared = DisplayScaleComparison::current(screens, inventories);
  ASSERT_EQ(compared.size(), 2u);
  EXPECT_EQ(compared.at("M/1"), (DisplayScaleComparison{"M/1", 0, true}));
  EXPECT_EQ(compared.at("M/2").referenceScreenID, "M/1");
  EXPECT_NEAR(compared.at("M/2").differencePercent, -20, 1e-9);
  EXPECT_EQ(compared.at("M/2").label(), "-20.0%");

  // Fewer than two connected screens with a helper.
  auto helperless = screens;
  helperless[0].helperAvailable = false;
  EXPECT_TRUE(DisplayScaleComparison::current(helperless, inventories).empty());
  auto unplugged = screens;
  unplugged[1].connected = false;
  EXPECT_TRUE(DisplayScaleComparison::current(unplugged, inventories).empty());

  // Two inventories under one key: an unmeasurable reference ends it, another screen is left out.
  auto doubled = inventories;
  doubled.push_back(scaleInventoryOf("M/2", kFifthPanel));
  EXPECT_EQ(DisplayScaleComparison::current(screens, doubled).size(), 1u);
  doubled.push_back(scaleInventoryOf("M/1", kQuarterPanel));
  EXPECT_TRUE(DisplayScaleComparison::current(screens, doubled).empty());
}

TEST(DisplayScaleComparisonTest, LabelsRoundHalvesAwayFromZero) {
  const auto label = [](double percent) { return DisplayScaleComparison{"M/1", percent, false}.label(); };
  EXPECT_EQ((DisplayScaleComparison{"M/1", 0, true}.label()), "기준 0%");
  EXPECT_EQ(label(12.34), "+12.3%");
  EXPECT_EQ(label(-5), "-5.0%");
  EXPECT_EQ(label(0.04), "0.0%");
  EXPECT_EQ(label(-0.04), "0.0%");
  EXPECT_EQ(label(0.05), "+0.1%");
  EXPECT_EQ(label(-0.05), "-0.1%");
}

}  // namespace
}  // namespace tw
