#include "geometry/nearest_free_placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string>

#include "geometry/contact_rules.hpp"
#include "model/testing_screens.hpp"

namespace tw::ApplyLayout {
namespace {

using testing::makeScreen;

struct Offset {
  double dx, dy;
  friend bool operator==(const Offset&, const Offset&) = default;
};

std::optional<Offset> offsetOf(const std::optional<Move>& move) {
  if (!move) return std::nullopt;
  return Offset{move->dx, move->dy};
}

NearestOptions edgeAligned(double fraction = 0) {
  NearestOptions options;
  options.minimumContactFraction = fraction;
  return options;
}

NearestOptions centred() {
  NearestOptions options;
  options.minimumContactFraction = 1.0;
  options.centeredContacts = true;
  return options;
}

TEST(NearestFreePlacementTest, NothingToPlaceOrNothingToTouch) {
  std::vector<Screen> screens = {makeScreen("M", "a", {0, 0, 100, 100}), makeScreen("M", "b", {300, 0, 100, 100})};
  EXPECT_FALSE(nearest({}, {0}, screens));
  EXPECT_FALSE(nearest({1}, {}, screens));
  screens[0].connected = false;
  NearestOptions live;
  live.liveContactsOnly = true;
  EXPECT_FALSE(nearest({1}, {0}, screens, live));
  // The disconnected screen still counts when live contacts are not asked for.
  EXPECT_EQ(offsetOf(nearest({1}, {0}, screens)), (Offset{-200, 0}));
}

TEST(NearestFreePlacementTest, MoversInUsableContactStayUnlessCentred) {
  const std::vector<Screen> screens = {makeScreen("M", "a", {0, 0, 100, 100}),
                                       makeScreen("M", "b", {100, 30, 100, 100})};
  EXPECT_EQ(offsetOf(nearest({1}, {0}, screens)), (Offset{0, 0}));

  std::vector<Offset> seen;
  NearestOptions options = centred();
  options.collect = [&](const Move& m) { seen.push_back({m.dx, m.dy}); };
  EXPECT_EQ(offsetOf(nearest({1}, {0}, screens, options)), (Offset{0, -30}));
  EXPECT_EQ(std::count(seen.begin(), seen.end(), Offset{0, 0}), 0);
}

TEST(NearestFreePlacementTest, OnePointOfEdgeJoinsOneMacButNotTwo) {
  std::vector<Screen> screens = {makeScreen("M", "a", {0, 0, 100, 100}), makeScreen("M", "b", {100, 99, 100, 100})};
  EXPECT_EQ(offsetOf(nearest({1}, {0}, screens)), (Offset{0, 0}));

  screens[1].device = "N";
  const auto move = nearest({1}, {0}, screens);
  ASSERT_TRUE(move);
  EXPECT_EQ(offsetOf(move), (Offset{0, -1}));  // two points shared: the least across Macs
  EXPECT_TRUE(inContact(screens[1].frame.offset(move->dx, move->dy), screens[0].frame));
}

TEST(NearestFreePlacementTest, ContactFractionSetsHowMuchEdgeIsShared) {
  const std::vector<Screen> screens = {makeScreen("M", "a", {0, 0, 100, 200}),
                                       makeScreen("M", "b", {150, 500, 100, 80})};
  const struct {
    double fraction;
    Offset expected;
  } cases[] = {
      {0, {-51, -300}},     // below a, one point of its bottom edge
      {0.5, {-100, -300}},  // half of the shorter width
      {1.0, {-150, -300}},  // the whole width
  };
  for (const auto& c : cases) EXPECT_EQ(offsetOf(nearest({1}, {0}, screens, edgeAligned(c.fraction))), c.expected);
}

TEST(NearestFreePlacementTest, CentredPlacesLandOnWholePoints) {
  // Beside an anchor whose midY is 50, a mover 101 high gets its top at round(−0.5) = −1.
  const std::vector<Screen> screens = {makeScreen("M", "a", {0, 0, 100, 100}),
                                       makeScreen("M", "b", {150, 0, 100, 101})};
  EXPECT_EQ(offsetOf(nearest({1}, {0}, screens, centred())), (Offset{-50, -1}));
}

TEST(NearestFreePlacementTest, EdgesWithinToleranceDoNotOverlap) {
  // Exactly between two obstacles, overlapping one of them by 1e-10 pt.
  const std::vector<Screen> screens = {makeScreen("M", "a", {0, 0, 100, 100}),
                                       makeScreen("M", "b", {200, 0, 100, 100}),
                                       makeScreen("M", "c", {100 + 1e-10, 0, 100, 100})};
  EXPECT_EQ(offsetOf(nearest({2}, {0, 1}, screens)), (Offset{0, 0}));
}

TEST(NearestFreePlacementTest, AvoidsObstaclesAndKeepsTheGroupRigid) {
  // The slot beside a is taken by an obstacle, so the pair lands below a and b,
  // sharing one point of a's edge.
  std::vector<Screen> screens = {makeScreen("M", "a", {0, 0, 100, 100}), makeScreen("M", "b", {100, 0, 100, 100}),
                                 makeScreen("M", "c", {400, 300, 50, 50}), makeScreen("M", "d", {450, 300, 50, 50})};
  NearestOptions options;
  options.contactIndexes = std::vector<int>{0};
  const auto move = nearest({3, 2}, {0, 1}, screens, options);
  ASSERT_TRUE(move);
  EXPECT_EQ(move->indexes, (std::vector<int>{2, 3}));  // screen order
  EXPECT_EQ(move->key, "edid:M:c|M|c\nedid:M:d|M|d");
  EXPECT_EQ(offsetOf(move), (Offset{-301, -200}));
}

TEST(NearestFreePlacementTest, IgnoresNonFiniteOffsets) {
  std::vector<Screen> screens = {makeScreen("M", "a", {0, 0, 100, 100}), makeScreen("M", "b", {300, 0, 100, 100}),
                                 makeScreen("M", "c", {std::numeric_limits<double>::infinity(), 0, 100, 100})};
  EXPECT_EQ(offsetOf(nearest({1}, {0, 2}, screens)), (Offset{-200, 0}));
  screens[1].frame.y = std::nan("");
  EXPECT_FALSE(nearest({1}, {0}, screens));
}

TEST(NearestFreePlacementTest, CollectorSeesEveryAcceptedCandidateOnceInARepeatableOrder) {
  // An anchor at y −0 makes −0 and 0 both appear among the slides.
  std::vector<Screen> screens = {makeScreen("M", "a", {0, -0.0, 100, 100}), makeScreen("M", "b", {300, 0, 50, 50}),
                                 makeScreen("N", "c", {-100, 0, 100, 40})};
  auto run = [&] {
    std::vector<Move> seen;
    NearestOptions options;
    options.contactIndexes = std::vector<int>{0};
    options.collect = [&](const Move& m) { seen.push_back(m); };
    const auto best = nearest({1}, {0, 2}, screens, options);
    EXPECT_TRUE(best);
    EXPECT_TRUE(std::none_of(seen.begin(), seen.end(), [&](const Move& m) { return precedes(m, *best); }));
    EXPECT_NE(std::find(seen.begin(), seen.end(), *best), seen.end());
    return seen;
  };
  const auto seen = run();
  EXPECT_GT(seen.size(), 4u);
  for (size_t i = 0; i < seen.size(); ++i) {
    for (size_t j = i + 1; j < seen.size(); ++j) {
      EXPECT_FALSE(seen[i].dx == seen[j].dx && seen[i].dy == seen[j].dy) << seen[i].dx << "," << seen[i].dy;
    }
  }
  EXPECT_EQ(run(), seen);
}

TEST(NearestFreePlacementTest, EarlyDroppingNeverChangesTheAnswer) {
  // Scattered desks of two Macs: the best move found while dropping hopeless
  // candidates must be the best of all accepted candidates.
  uint32_t seed = 7;
  const auto next = [&seed](int range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>((seed >> 8) % static_cast<uint32_t>(range));
  };
  int placed = 0;
  for (int desk = 0; desk < 60; ++desk) {
    std::vector<Screen> screens;
    for (int i = 0; i < 7; ++i) {
      screens.push_back(makeScreen(i % 2 ? "N" : "M", std::to_string(i),
                                   {next(600) - 300, next(600) - 300, 40 + next(120), 40 + next(120)}));
    }
    for (bool live : {false, true}) {
      screens[1].connected = !live;
      NearestOptions options;
      options.liveContactsOnly = live;
      std::vector<Move> seen;
      NearestOptions collecting = options;
      collecting.collect = [&](const Move& m) { seen.push_back(m); };
      const auto collected = nearest({5, 6}, {0, 1, 2, 3, 4}, screens, collecting);
      const auto best = std::min_element(seen.begin(), seen.end(), precedes);
      ASSERT_EQ(collected.has_value(), best != seen.end());
      if (collected) {
        EXPECT_EQ(*collected, *best);
        ++placed;
      }
      EXPECT_EQ(nearest({5, 6}, {0, 1, 2, 3, 4}, screens, options), collected) << "desk " << desk;
    }
  }
  EXPECT_GT(placed, 60);
}

TEST(NearestFreePlacementTest, RefusesArrangementsBeyondTheBound) {
  std::vector<Screen> screens = {makeScreen("M", "a", {0, 0, 100, 100}), makeScreen("M", "b", {300, 0, 100, 100})};
  for (int i = 0; i < 127; ++i) screens.push_back(makeScreen("M", std::to_string(i), {0, 1000.0 + 100 * i, 10, 10}));
  EXPECT_FALSE(nearest({1}, {0}, screens));
  screens.pop_back();
  EXPECT_TRUE(nearest({1}, {0}, screens));
}

}  // namespace
}  // namespace tw::ApplyLayout
