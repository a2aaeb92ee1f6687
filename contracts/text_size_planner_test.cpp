#include "contracts/testing_modes.hpp"
#include "contracts/text_size_planner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tw {
namespace {

using namespace DisplayTextSizePlanner;
using Status = DisplayTextSizeMatchStatus;

const std::string kSharedReason = "사용 가능한 해상도에서 물리 크기를 가장 가깝게 맞춥니다.";
const std::string kNoStepReason = "공통 크기 조절에 필요한 화면 정보나 사용 가능한 해상도가 없습니다.";

// A HiDPI mode: twice as many pixels as points.
DisplayModeOption mode(int64_t w, int64_t h, uint32_t id, bool current = false) {
  DisplayModeOption m = testing::makeMode(w, h, 2 * w, 2 * h, id);
  m.isCurrent = current;
  return m;
}

DisplaySettingsInventory display(std::string uuid, double widthMM, double heightMM, int64_t nativeW, int64_t nativeH,
                                 std::vector<DisplayModeOption> modes) {
  DisplaySettingsInventory d;
  d.screenID = "mac/" + uuid;
  d.displayUUID = uuid;
  d.physicalID = "edid:1:1:" + std::to_string(uuid[0]);
  d.name = uuid;
  d.hardware =
      DisplayHardware{false, widthMM, heightMM, nativeW, nativeH, std::nullopt, "displayAttributes", std::nullopt};
  d.modes = std::move(modes);
  return d;
}

// 300 × 200 mm: 0.16667, 0.2 and 0.25 mm/pt.
DisplaySettingsInventory small() {
  return display("A", 300, 200, 3000, 2000, {mode(1800, 1200, 1), mode(1500, 1000, 2), mode(1200, 800, 3)});
}

// 640 × 360 mm: 0.2, 0.25, 0.33333 and 0.4 mm/pt.
DisplaySettingsInventory large() {
  return display("B", 640, 360, 3840, 2160,
                 {mode(3200, 1800, 11), mode(2560, 1440, 12), mode(1920, 1080, 13), mode(1600, 900, 14)});
}

DisplayTextSizePreferences target(double mmPerPoint) {
  DisplayTextSizePreferences p;
  p.targetMMPerPoint = mmPerPoint;
  return p;
}

std::string widthOf(const std::optional<DisplayModeOption>& m) { return m ? std::to_string(m->width) : "none"; }

TEST(SharedStepsTest, TwoDisplaysGiveFiveStepsSmallestFirst) {
  const auto steps = sharedSteps({large(), small()}, {});
  ASSERT_EQ(steps.size(), 5u);
  const struct {
    double target;
    double mismatch;
    int64_t smallWidth;
    int64_t largeWidth;
  } expected[] = {
      {0.182574, 20, 1800, 3200},     {0.2, 0, 1500, 3200},       {0.25, 0, 1200, 2560},
      {0.288675, 33.333, 1200, 1920}, {0.316228, 60, 1200, 1600},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_NEAR(steps[i].targetMMPerPoint, expected[i].target, 1e-6) << i;
    EXPECT_NEAR(steps[i].maximumMismatchPercent, expected[i].mismatch, 1e-3) << i;
    EXPECT_EQ(steps[i].modesByScreenID.at("mac/A").width, expected[i].smallWidth) << i;
    EXPECT_EQ(steps[i].modesByScreenID.at("mac/B").width, expected[i].largeWidth) << i;
  }
  const auto range = targetRange({small(), large()}, {});
  ASSERT_TRUE(range);
  EXPECT_NEAR(range->lowerBound, 0.182574, 1e-6);
  EXPECT_NEAR(range->upperBound, 0.316228, 1e-6);

  const auto single = sharedSteps({display("A", 300, 200, 3000, 2000, {mode(1500, 1000, 2)})}, {});
  ASSERT_EQ(single.size(), 1u);
  EXPECT_NEAR(single[0].targetMMPerPoint, 0.2, 1e-12);
  EXPECT_EQ(single[0].maximumMismatchPercent, 0);
}

TEST(SharedStepsTest, ConstrainingSnapsToTheNearestStep) {
  const std::vector inventories = {small(), large()};
  EXPECT_NEAR(constrainedTarget(0.3, inventories, {}), 0.288675, 1e-6);
  EXPECT_NEAR(constrainedTarget(9, inventories, {}), 0.316228, 1e-6);
  EXPECT_EQ(constrainedTarget(0, inventories, {}), 0);
  EXPECT_EQ(constrainedTarget(-1, inventories, {}), -1);
  EXPECT_TRUE(std::isnan(constrainedTarget(std::nan(""), inventories, {})));
  EXPECT_EQ(constrainedTarget(0.3, {}, {}), 0.3);
}

TEST(TextSizePlanTest, StoredTargetChoosesTheNearestStep) {
  const struct {
    double stored;
    Status status;
    double target;
    double smallMismatch;
    double largeMismatch;
  } cases[] = {
      {0.26, Status::matched, 0.25, 0, 0},
      {0.3, Status::nearest, 0.288675, -13.397, 15.470},
  };
  for (const auto& c : cases) {
    const auto matches = plan({small(), large()}, target(c.stored));
    ASSERT_EQ(matches.size(), 2u);
    for (const auto& m : matches) {
      EXPECT_EQ(m.status, c.status) << c.stored;
      EXPECT_EQ(m.reason, kSharedReason);
      EXPECT_NEAR(*m.targetMMPerPoint, c.target, 1e-6);
    }
    EXPECT_NEAR(*matches[0].mismatchPercent, c.smallMismatch, 1e-3) << c.stored;
    EXPECT_NEAR(*matches[1].mismatchPercent, c.largeMismatch, 1e-3) << c.stored;
    EXPECT_NEAR(*matches[1].estimated13PointHeightMM(), *matches[1].actualMMPerPoint * 13, 1e-12);
  }
}

TEST(TextSizePlanTest, UnusableStoredTargetFallsBackToTheMainDisplaysSize) {
  auto a = small();
  a.modes[1].isCurrent = true;  // 0.2 mm/pt
  auto b = large();
  b.modes[3].isCurrent = true;  // 0.4 mm/pt
  b.isMain = true;
  for (double stored : {7.0, 0.005, std::numeric_limits<double>::infinity()}) {
    const auto matches = plan({a, b}, target(stored));
    EXPECT_NEAR(*matches[0].targetMMPerPoint, 0.316228, 1e-6) << stored;
  }
  EXPECT_NEAR(*defaultTarget({a, b}), 0.4, 1e-12);
  b.isMain = false;
  EXPECT_NEAR(*plan({a, b}, {})[0].targetMMPerPoint, 0.2, 1e-12);
  // Without any current mode there is no default; the smallest step is taken.
  EXPECT_FALSE(defaultTarget({small(), large()}));
  EXPECT_NEAR(*plan({small(), large()}, {})[0].targetMMPerPoint, 0.182574, 1e-6);
}

TEST(TextSizePlanTest, MirroredAndHeldOutDisplaysKeepTheirOwnOutcome) {
  auto a = small();
  a.modes[2].isCurrent = true;
  auto mirror = large();
  mirror.modes[0].isCurrent = true;
  mirror.mirrorsDisplayUUID = "A";
  auto held = display("C", 640, 360, 3840, 2160, {mode(2560, 1440, 21, true), mode(1920, 1080, 22)});
  DisplayTextSizePreferences prefs;
  prefs.individualDisplayIDs = {held.preferenceKey()};
  prefs.individualModeKeys[held.preferenceKey()] = mode(1920, 1080, 0).stableKey();
  // The key of a display nobody holds out is never read.
  prefs.individualModeKeys[a.preferenceKey()] = mode(1800, 1200, 0).stableKey();

  auto matches = plan({a, mirror, held}, prefs);
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_EQ(matches[0].status, Status::mirrored);
  EXPECT_EQ(matches[0].reason,
            "미러링 그룹은 텍스트 크기를 함께 사용합니다. 개별 크기 변경은 확장 디스플레이로 전환한 뒤 가능합니다.");
  EXPECT_EQ(widthOf(matches[0].mode), "1200");
  EXPECT_EQ(matches[1].status, Status::mirrored);
  EXPECT_EQ(widthOf(matches[1].mode), "3200");
  EXPECT_EQ(matches[2].status, Status::individual);
  EXPECT_EQ(matches[2].reason, "개별 텍스트 크기를 사용합니다.");
  EXPECT_EQ(widthOf(matches[2].mode), "1920");
  EXPECT_FALSE(matches[2].targetMMPerPoint);
  EXPECT_FALSE(matches[2].mismatchPercent);

  prefs.individualModeKeys.clear();
  EXPECT_EQ(widthOf(plan({a, mirror, held}, prefs)[2].mode), "2560");

  // A mirror on another Mac that names the same UUID mirrors a display of its own Mac.
  mirror.screenID = "other/B";
  matches = plan({a, mirror}, {});
  EXPECT_EQ(matches[0].status, Status::matched);
  EXPECT_EQ(matches[1].status, Status::mirrored);
}

TEST(TextSizePlanTest, DisplaysWithoutScaleOrModes) {
  auto unknown = large();
  unknown.hardware.reset();
  unknown.modes[1].isCurrent = true;
  auto blank = display("D", 300, 200, 3000, 2000, {});

  auto matches = plan({small(), unknown, blank}, target(0.2));
  ASSERT_EQ(matches.size(), 3u);
  EXPECT_FALSE(currentSharedSizeMatches({small(), unknown}, {}));
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(matches[i].status, Status::unavailable) << i;
    EXPECT_EQ(matches[i].reason, kNoStepReason) << i;
  }
  EXPECT_EQ(widthOf(matches[0].mode), "none");
  EXPECT_EQ(widthOf(matches[1].mode), "2560");
  EXPECT_FALSE(matches[1].actualMMPerPoint);
  EXPECT_EQ(matches[2].status, Status::unavailable);
  EXPECT_EQ(matches[2].reason, "사용 가능한 디스플레이 모드가 없습니다.");

  // Holding the display without a scale out gives the others their steps back.
  DisplayTextSizePreferences prefs = target(0.2);
  prefs.individualDisplayIDs = {unknown.preferenceKey()};
  matches = plan({small(), unknown}, prefs);
  EXPECT_EQ(matches[0].status, Status::matched);
  EXPECT_EQ(widthOf(matches[0].mode), "1500");
  EXPECT_EQ(matches[1].status, Status::individual);

  EXPECT_TRUE(plan({}, {}).empty());
  EXPECT_TRUE(sharedSteps({}, {}).empty());
  EXPECT_FALSE(targetRange({}, {}));
}

TEST(TextSizePlanTest, SharedKeysAndScreenIDs) {
  auto a = small();
  auto b = large();
  b.physicalID = a.physicalID;  // two monitors reporting one identity
  EXPECT_EQ(preferenceKey(a, {a, b}), "mac/A");
  EXPECT_EQ(preferenceKey(b, {a, b}), "mac/B");
  EXPECT_EQ(preferenceKey(a, {a}), a.physicalID);
  const auto matches = plan({a, b}, {});
  EXPECT_EQ(matches[0].preferenceKey, "mac/A");
  EXPECT_EQ(matches[1].preferenceKey, "mac/B");

  // Two shared displays with one screen key cannot be told apart in a step.
  b.screenID = a.screenID;
  EXPECT_TRUE(sharedSteps({a, b}, {}).empty());
}

TEST(TextSizePlanTest, CurrentModesMatchAStepByKey) {
  auto a = small();
  auto b = large();
  EXPECT_FALSE(currentSharedSizeMatches({a, b}, {}));
  a.modes[2].isCurrent = true;
  EXPECT_FALSE(currentSharedSizeMatches({a, b}, {}));  // b has no current mode
  b.modes[2].isCurrent = true;                         // 0.25 and 0.33333: a step
  EXPECT_TRUE(currentSharedSizeMatches({a, b}, {}));
  a.modes[2].isCurrent = false;
  a.modes[0].isCurrent = true;  // 0.16667 and 0.33333: no step
  EXPECT_FALSE(currentSharedSizeMatches({a, b}, {}));
  EXPECT_FALSE(currentSharedSizeMatches({}, {}));
}

TEST(TextSizePlanTest, GivenStepsAreUsedAsTheyAre) {
  auto steps = sharedSteps({small(), large()}, {});
  steps.erase(steps.begin() + 1, steps.end());  // only the 0.182574 step
  const auto matches = plan({small(), large()}, target(0.25), steps);
  EXPECT_EQ(matches[0].status, Status::nearest);
  EXPECT_NEAR(*matches[0].targetMMPerPoint, 0.182574, 1e-6);
  EXPECT_EQ(widthOf(matches[1].mode), "3200");
}

TEST(TextSizeMatchStatusTest, TravelsAsItsCaseName) {
  EXPECT_EQ(json::encode(Status::missingMetadata), "\"missingMetadata\"");
  EXPECT_EQ(*json::decode<Status>("\"nearest\""), Status::nearest);
  EXPECT_FALSE(json::decode<Status>("\"Matched\""));
  EXPECT_EQ(displayTextSizeMatchStatusFromRaw("individual"), Status::individual);
  EXPECT_FALSE(displayTextSizeMatchStatusFromRaw("none"));
}

}  // namespace
}  // namespace tw
