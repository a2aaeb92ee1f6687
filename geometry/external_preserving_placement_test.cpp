#include "geometry/external_preserving_placement.hpp"

#include <gtest/gtest.h>

#include <string>

#include "model/testing_screens.hpp"
#include "geometry/testing_messages.hpp"

namespace tw::ApplyLayout {
namespace {

using testing::makeScreen;


Screen builtIn(const std::string& device, const std::string& uuid, Frame frame) {
  Screen s = makeScreen(device, uuid, frame);
  s.physicalID = "builtin:" + device;
  return s;
}

Screen external(const std::string& device, const std::string& uuid, Frame frame) {
  Screen s = makeScreen(device, uuid, frame);
  s.primary = true;
  return s;
}

template <class Result>
std::string failureOf(const Result& result) {
  return result ? "placed" : result.error().message;
}

auto keeping(const std::vector<Screen>& screens, const std::set<std::string>& restored = {},
             const std::map<std::string, std::vector<Frame>>& preferred = {}) {
  return keepingExternals(screens, restored, preferred, /*requireConnectedDesk=*/true);
}

TEST(ExternalPreservingPlacementTest, PlacesTheBuiltInCentredBesideTheExternal) {
  const std::vector<Screen> screens = {external("M", "E", {0, 0, 1920, 1080}),
                                       builtIn("M", "B", {3000, 0, 1512, 982})};
  for (bool connectedDesk : {true, false}) {
    const auto placed = keepingExternals(screens, {}, {}, connectedDesk);
    ASSERT_TRUE(placed) << placed.error().message;
    EXPECT_EQ((*placed)[0], screens[0]);
    EXPECT_EQ((*placed)[1].frame, (Frame{1920, 49, 1512, 982}));
    EXPECT_EQ((*placed)[1].localFrame, screens[1].localFrame);
  }
}

TEST(ExternalPreservingPlacementTest, ExternalsNeverMove) {
  std::vector<Screen> valid = {external("M", "E", {0, 0, 1920, 1080}), makeScreen("M", "F", {1920, 0, 1000, 1000})};
  const auto unchanged = keeping(valid);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(*unchanged, valid);

  valid[1].frame.x = 2000;  // a gap between two externals of one Mac
  EXPECT_EQ(failureOf(keeping(valid)), testing::kNoPlacement);
}

TEST(ExternalPreservingPlacementTest, OnlyHelperServedOrRestoredConnectedScreensMove) {
  std::vector<Screen> screens = {external("M", "E", {0, 0, 1000, 1000}), builtIn("N", "B", {3000, 0, 500, 400})};
  screens[1].primary = true;
  screens[1].helperAvailable = false;
  EXPECT_EQ(failureOf(keeping(screens)), testing::kNoPlacement);

  const auto restored = keeping(screens, {"N/B"});
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ((*restored)[1].frame, (Frame{1000, 300, 500, 400}));

  // A disconnected built-in stays even where it overlaps.
  screens[1].helperAvailable = true;
  screens[1].connected = false;
  screens[1].frame = {500, 500, 500, 400};
  EXPECT_EQ(failureOf(keeping(screens)), testing::kNoPlacement);
}

TEST(ExternalPreservingPlacementTest, PreferredPlacesComeFirstUnlessTheyOverlap) {
  const std::vector<Screen> screens = {external("M", "E", {0, 0, 1000, 1000}), builtIn("M", "B", {3000, 0, 500, 400})};
  const auto below = keeping(screens, {}, {{"M/B", {{100, 1000, 0, 0}}}});
  ASSERT_TRUE(below);
  EXPECT_EQ((*below)[1].frame, (Frame{100, 1000, 500, 400}));

  // Overlapping E, then the same offset the search offers first: both tried once.
  const auto fallback = keeping(screens, {}, {{"M/B", {{900, 0, 0, 0}, {1000, 300, 0, 0}}}});
  ASSERT_TRUE(fallback);
  EXPECT_EQ((*fallback)[1].frame, (Frame{1000, 300, 500, 400}));
}

TEST(ExternalPreservingPlacementTest, BacksOutOfPlacesTheFinalCheckRefuses) {
  // B's native size is smaller than its canvas frame: beside E's left or top
  // edge it would leave a native gap, so only the right or bottom edge holds.
  std::vector<Screen> screens = {external("M", "E", {0, 0, 1000, 1000}), builtIn("M", "B", {-2000, 0, 500, 500})};
  screens[1].localFrame = {0, 0, 400, 400};
  const auto placed = keepingExternals(screens, {}, {}, /*requireConnectedDesk=*/false);
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ((*placed)[1].frame, (Frame{250, 1000, 500, 500}));
}

TEST(ExternalPreservingPlacementTest, GivesUpWhenTheStepBudgetIsSpent) {
  // Nine moving built-ins, each with many places, and a fixed overlap that no
  // placement cures: the search must stop on its budget, not walk every order.
  std::vector<Screen> screens = {external("A", "E", {0, 0, 1000, 1000})};
  for (int i = 0; i < 9; ++i) {
    screens.push_back(builtIn("Mac" + std::to_string(i), "B", {5000.0 + 600 * i, 5000, 500, 400}));
  }
  for (const char* uuid : {"x", "y"}) {
    screens.push_back(makeScreen("Z", uuid, {-9000, -9000, 100, 100}));
    screens.back().connected = false;
  }
  EXPECT_EQ(failureOf(keeping(screens)), testing::kNoPlacement);
}

TEST(ExternalPreservingPlacementTest, RefusesArrangementsBeyondTheBound) {
  std::vector<Screen> screens;
  for (int i = 0; i < 129; ++i) screens.push_back(makeScreen("M", std::to_string(i), {100.0 * i, 0, 100, 100}));
  EXPECT_EQ(failureOf(keeping(screens)), testing::kNoPlacement);
}

}  // namespace
}  // namespace tw::ApplyLayout
