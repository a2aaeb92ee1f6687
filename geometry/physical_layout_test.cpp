#include "geometry/physical_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model/testing_screens.hpp"
#include "geometry/testing_messages.hpp"

namespace tw::PhysicalLayout {
namespace {

using testing::makeScreen;


std::string failureOf(const std::vector<Screen>& screens) {
  const auto result = project(screens, std::nullopt);
  return result ? "projected" : result.error().message();
}

// A helperless Mac "Studio" with two screens side by side natively; on the
// canvas the second one slides `slide` points down along the shared edge.
std::vector<Screen> helperlessPair(double slide, bool helper = false) {
  Screen a = makeScreen("M", "A", {0, 0, 100, 100});
  a.primary = true;
  Screen b = makeScreen("M", "B", {100, slide, 100, 100});
  b.localFrame = {100, 0, 100, 100};
  for (Screen* s : {&a, &b}) {
    s->macName = "Studio";
    s->helperAvailable = helper;
  }
  return {b, a};
}

TEST(PhysicalLayoutTest, HelperlessMacKeepsItsNativeOffsetsWithinOnePoint) {
  EXPECT_EQ(failureOf(helperlessPair(0.9)), "projected");
  EXPECT_EQ(failureOf(helperlessPair(-0.9)), "projected");
  EXPECT_EQ(failureOf(helperlessPair(1.1)), "Studio에는 도우미가 없어 화면을 함께 이동해야 합니다.");
  // With a helper the Mac's screens may sit anywhere relative to each other.
  EXPECT_EQ(failureOf(helperlessPair(40, /*helper=*/true)), "projected");

  // The reference is the main screen even when it sorts after the other.
  std::vector<Screen> screens = helperlessPair(1.1);
  screens[0].primary = true;
  screens[1].primary = false;
  EXPECT_EQ(failureOf(screens), "Studio에는 도우미가 없어 화면을 함께 이동해야 합니다.");
}

TEST(PhysicalLayoutTest, RefusesDuplicateKeysUnusableFramesAndOverlaps) {
  const Screen a = makeScreen("M", "A", {0, 0, 100, 100});
  const Screen b = makeScreen("M", "B", {100, 0, 100, 100});
  Screen zeroWidth = b;
  zeroWidth.frame.width = 0;
  Screen zeroLocalHeight = b;
  zeroLocalHeight.localFrame.height = 0;
  Screen huge = b;
  huge.frame.x = 1.7e308;
  huge.frame.width = 1.7e308;  // right edge overflows
  Screen overlapping = b;
  overlapping.frame = {99.5, 99.5, 100, 100};
  Screen disconnectedOverlap = overlapping;
  disconnectedOverlap.connected = false;
  const Screen below = makeScreen("M", "C", {0, 100, 100, 100});

  struct Case {
    std::vector<Screen> screens;
    std::string want;
  };
  const Case cases[] = {
      {{a, b, a}, testing::kDuplicateIdentity},
      {{a, zeroWidth}, testing::kUnreadableFrame},
      {{a, zeroLocalHeight}, testing::kUnreadableFrame},
      {{a, huge}, testing::kUnreadableFrame},
      {{a, overlapping}, testing::kOverlapBeforeApply},
      {{a, disconnectedOverlap}, testing::kOverlapBeforeApply},
      {{a, b, below}, "projected"},  // shared edges only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failureOf(c.screens), c.want) << c.screens.back().frame.x << "," << c.screens.back().frame.y;
  }
}

TEST(PhysicalLayoutTest, NativeArrangementUsesNativeSizesOfConnectedScreens) {
  Screen a = makeScreen("M", "A", {0, 0, 200, 100});  // drawn at twice its native width
  a.localFrame = {0, 0, 100, 100};
  Screen off = makeScreen("M", "Off", {0, 300, 100, 100});
  off.connected = false;
  const auto projection = project({a, off}, std::nullopt);
  ASSERT_TRUE(projection) << projection.error().message();
  EXPECT_EQ(projection->physical.size(), 2u);
  ASSERT_EQ(projection->native.size(), 1u);
  EXPECT_EQ(projection->native[0].frame, (Frame{0, 0, 100, 100}));
  EXPECT_TRUE(projection->differs());
  EXPECT_TRUE(projection->needsCustomRouting());

  const auto origin = projection->nativePoint({0, 0}, a.id());
  ASSERT_TRUE(origin);
  EXPECT_EQ(*origin, (Point{0, 0}));
  EXPECT_EQ(projection->nativePoint({100, 50}, a.id()), (Point{50, 50}));  // centre to centre
  EXPECT_EQ(projection->physicalPoint({50, 50}, a.id()), (Point{100, 50}));
  EXPECT_EQ(projection->physicalPoint({50, 350}, off.id()), std::nullopt);
  EXPECT_EQ(projection->nativePoint({NAN, 0}, a.id()), std::nullopt);
}

TEST(PhysicalLayoutTest, SameFramesDoNotDiffer) {
  const std::vector<Screen> screens = {makeScreen("M", "A", {0, 0, 100, 100}), makeScreen("M", "B", {100, 0, 100, 100})};
  const auto projection = project(screens, std::nullopt);
  ASSERT_TRUE(projection);
  EXPECT_FALSE(projection->differs());
  EXPECT_FALSE(projection->needsCustomRouting());

  EXPECT_FALSE(Projection{}.differs());
}

}  // namespace
}  // namespace tw::PhysicalLayout
