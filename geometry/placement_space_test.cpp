#include "geometry/placement_space.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "model/testing_screens.hpp"

namespace tw::PlacementSpace {
namespace {

using testing::makePrimaryScreen;
using testing::makeScreen;

TEST(PlacementSpaceTest, UnusableInputGivesNothing) {
  const Screen f = makePrimaryScreen("A", "F", {0, 0, 100, 100});
  const Screen u = makeScreen("A", "U", {100, 0, 100, 100});
  Screen flat = u;
  flat.frame.width = 0;
  Screen adrift = u;
  adrift.frame.y = std::nan("");
  std::vector<Screen> crowd;
  for (int i = 0; i < 129; ++i) crowd.push_back(makeScreen("A", "S" + std::to_string(i), {i * 100.0, 0, 100, 100}));

  const struct {
    const char* name;
    std::vector<Screen> screens;
    std::set<std::string> moving;
  } cases[] = {
      {"nothing moving", {f, u}, {}},
      {"unknown key", {f, u}, {"A/Z"}},
      {"zero width", {f, flat}, {"A/U"}},
      {"not finite", {f, adrift}, {"A/U"}},
      {"shared key", {f, u, u}, {"A/U"}},
      {"too many screens", crowd, {"A/S0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(solve(c.screens, c.moving), Result{}) << c.name;
}

TEST(PlacementSpaceTest, ValidGroupKeepsItsPlaceAndGetsEveryMergedStretch) {
  const std::vector<Screen> screens = {makePrimaryScreen("A", "F", {0, 0, 100, 100}), makeScreen("A", "U", {100, 0, 100, 100})};
  const Result result = solve(screens, {"A/U"});
  EXPECT_EQ(result.nearest, screens);
  const std::vector<Edge> sides = {{true, 0, 0, 100}, {true, 100, 0, 100}, {false, 0, 0, 100}, {false, 100, 0, 100}};
  EXPECT_EQ(result.edges, sides);
}

TEST(PlacementSpaceTest, DisconnectedGroupIsPlacedWithoutStretches) {
  Screen u = makeScreen("A", "U", {50, 0, 100, 100});
  u.connected = false;
  const std::vector<Screen> overlapping = {makePrimaryScreen("A", "F", {0, 0, 100, 100}), u};
  const Result moved = solve(overlapping, {"A/U"});
  EXPECT_TRUE(moved.edges.empty());
  ASSERT_TRUE(moved.nearest);
  EXPECT_EQ((*moved.nearest)[1].frame, (Frame{100, 0, 100, 100}));

  std::vector<Screen> apart = overlapping;
  apart[1].frame.x = 500;
  EXPECT_EQ(solve(apart, {"A/U"}), (Result{{}, apart}));
}

TEST(PlacementSpaceTest, TiesGoToSmallerVerticalShiftThenUpThenLeft) {
  const Screen f = makePrimaryScreen("A", "F", {0, 0, 100, 100});
  const Screen u = makeScreen("A", "U", {0, 0, 100, 100});  // on top of f: left, right, up, down all cost 100²
  const Screen left = makeScreen("A", "L", {-100, 0, 100, 100});
  const Screen right = makeScreen("A", "R", {100, 0, 100, 100});

  const Result open = solve({f, u}, {"A/U"});
  ASSERT_TRUE(open.nearest);
  EXPECT_EQ((*open.nearest)[1].frame, (Frame{-100, 0, 100, 100}));

  const Result walled = solve({f, u, left, right}, {"A/U"});
  ASSERT_TRUE(walled.nearest);
  EXPECT_EQ((*walled.nearest)[1].frame, (Frame{0, -100, 100, 100}));
}

TEST(PlacementSpaceTest, AnotherMacNeedsTwoPointsOfSharedEdge) {
  for (const std::string device : {"A", "B"}) {
    const std::vector<Screen> screens = {makePrimaryScreen("A", "F", {0, 0, 100, 100}),
                                         makePrimaryScreen(device, "U", {100, 99, 100, 100})};
    const Result result = solve(screens, {device + "/U"});
    ASSERT_TRUE(result.nearest) << device;
    EXPECT_EQ((*result.nearest)[1].frame.y, device == "A" ? 99 : 98) << device;
  }

  // Below `o`, u also touches f along one point. That point is a stretch of
  // f's edge only for a screen of f's own Mac.
  for (const std::string device : {"A", "B"}) {
    const std::vector<Screen> screens = {makePrimaryScreen("A", "F", {0, 0, 100, 100}), makeScreen("A", "O", {100, -200, 100, 299}),
                                         makePrimaryScreen(device, "U", {500, 500, 100, 100})};
    const Result result = solve(screens, {device + "/U"});
    const bool onFsRightEdge = std::any_of(result.edges.begin(), result.edges.end(), [](const Edge& e) {
      return e.vertical && e.position == 100 && e.start < 100 && e.end > 0;
    });
    EXPECT_EQ(onFsRightEdge, device == "A") << device;
  }
}

}  // namespace
}  // namespace tw::PlacementSpace
