#include "geometry/mouse_alignment_snap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tw {
namespace {

const Frame kDragged{0, 2, 100, 600};
const Frame kRightOf{100, 0, 100, 900};

TEST(MouseAlignmentSnapTest, ToleranceGatesTheSnap) {
  struct Case {
    double tolerance;
    std::optional<Size> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {3, Size{0, -2}}, {2, Size{0, -2}}, {1, std::nullopt},
      {-1, std::nullopt}, {nan, std::nullopt}, {inf, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MouseAlignmentSnap::candidate({kDragged}, {kRightOf}, {}, c.tolerance), c.expected)
        << c.tolerance;
  }
  EXPECT_EQ(MouseAlignmentSnap::candidate({}, {kRightOf}, {}, 3), std::nullopt);
}

TEST(MouseAlignmentSnapTest, OnlyTouchingFramesSnap) {
  // Flush frames give a zero shift, even with a tolerance of 0.
  EXPECT_EQ(MouseAlignmentSnap::candidate({{0, 0, 100, 600}}, {kRightOf}, {}, 0), Size(0, 0));
  // A gap of one point means no contact, whatever the tolerance.
  EXPECT_EQ(MouseAlignmentSnap::candidate({{-1, 2, 100, 600}}, {kRightOf}, {}, 1000),
            std::nullopt);
  // Stacked frames line up along x: the left edges meet.
  EXPECT_EQ(MouseAlignmentSnap::candidate({{0, 0, 100, 100}}, {{3, 100, 200, 50}}, {}, 3),
            Size(3, 0));
  EXPECT_EQ(MouseAlignmentSnap::correction({{-1, 2, 100, 600}}, kRightOf, {}, 3), Size(0, 0));
  EXPECT_EQ(MouseAlignmentSnap::correction({kDragged}, kRightOf, {}, 3), Size(0, -2));
}

TEST(MouseAlignmentSnapTest, ChoosesTheShortestShiftThatStaysClear) {
  // A second target on the left whose bottom is 3 below the dragged bottom,
  // or whose top is 2 below the dragged top (a tie with the right target).
  const Frame leftBottoms{-100, -200, 100, 805};
  const Frame leftTops{-100, 4, 100, 900};
  // Reaching 1 point above y 0 on the dragged screen's column: the upward
  // shift would overlap it; a second dragged screen hits it too.
  const Frame above{0, -100, 100, 101};
  const Frame aboveSecond{300, -100, 100, 101};
  struct Case {
    const char* what;
    std::vector<Frame> moving;
    std::vector<Frame> targets;
    std::vector<Frame> obstacles;
    std::optional<Size> expected;
  };
  const Case cases[] = {
      {"nearest line wins", {kDragged}, {kRightOf, leftBottoms}, {}, Size{0, -2}},
      {"blocked shift gives way to the next pair", {kDragged}, {kRightOf, leftBottoms}, {above},
       Size{0, 3}},
      {"every dragged screen must stay clear", {kDragged, {300, 2, 100, 50}},
       {kRightOf, leftBottoms}, {aboveSecond}, Size{0, 3}},
      {"equal distances: first target met", {kDragged}, {kRightOf, leftTops}, {}, Size{0, -2}},
      {"equal distances: order decides", {kDragged}, {leftTops, kRightOf}, {}, Size{0, 2}},
      {"nothing left in reach", {kDragged}, {kRightOf}, {above}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MouseAlignmentSnap::candidate(c.moving, c.targets, c.obstacles, 3), c.expected)
        << c.what;
  }
}

}  // namespace
}  // namespace tw
