#include "geometry/keyboard_snap.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tw {
namespace {

TEST(KeyboardSnapTest, ANudgeGoesToTheNearestFreeAlignmentWithinReach) {
  struct Case {
    const char* what;
    Frame moving;
    Frame fixed;
    double dx;
    double dy;
    double tolerance;
    Size expected;
  };
  const Case cases[] = {
      {"left edges meet 4 points away", {200, 0, 100, 100}, {96, 0, 100, 100}, -1, 0, 5, {-4, 0}},
      {"downwards onto the top edge", {0, 0, 100, 100}, {0, 104, 100, 100}, 0, 1, 5, {0, 4}},
      {"5.4 points rounds to 5", {200, 0, 100, 100}, {94.6, 0, 100, 100}, -1, 0, 5, {-5, 0}},
      {"5.5 rounds to 6, beyond the limit", {200, 0, 100, 100}, {94.5, 0, 100, 100}, -1, 0, 4.6, {-1, 0}},
      {"no alignment within the limit", {0, 0, 100, 100}, {107, 0, 100, 100}, 1, 0, 5, {1, 0}},
      {"pushed back by the correction", {0, 0, 100, 100}, {100.5, 0, 100, 100}, 1, 0, 0, {0.5, 0}},
      {"the correction would leave it behind its start", {0, 0, 100, 100}, {99, 0, 100, 100}, 1, 0, 5, {0, 0}},
      {"a negative tolerance counts as 0", {0, 0, 100, 100}, {104, 0, 100, 100}, 1, 0, -3, {1, 0}},
      {"an alignment too close to count", {0, 0, 100, 100}, {100.0000005, 300, 100, 100}, 1, 0, 5, {1, 0}},
      {"a centre meets a centre", {0, 0, 100, 100}, {-47, 200, 200, 100}, 1, 0, 5, {3, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyboardSnap::translation({c.moving}, {c.fixed}, c.dx, c.dy, c.tolerance), c.expected) << c.what;
  }
}

TEST(KeyboardSnapTest, AnAlignedPlaceThatOverlapsIsSkippedForTheNextOne) {
  // One point ahead the right edge meets the lower screen's left edge, but
  // there the frame still overlaps its left neighbour; two points ahead it is
  // clear of it.
  const std::vector<Frame> fixed = {{-50, 0, 51.5, 100}, {101, 300, 100, 100}};
  EXPECT_EQ(KeyboardSnap::translation({{0, 0, 100, 100}}, fixed, 1, 0), (Size{2, 0}));
  // Several moving frames move as one: an alignment of any of them counts.
  EXPECT_EQ(KeyboardSnap::translation({{0, 0, 100, 100}, {0, 100, 60, 100}}, {{63, 300, 10, 10}}, 1, 0),
            (Size{3, 0}));
}

TEST(KeyboardSnapTest, NudgesItCannotReadComeBackUnchanged) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Frame> one = {{0, 0, 100, 100}};
  const std::vector<Frame> other = {{103, 0, 100, 100}};
  EXPECT_EQ(KeyboardSnap::translation(one, other, 0, 0), (Size{0, 0}));
  EXPECT_EQ(KeyboardSnap::translation(one, other, 1, 1), (Size{1, 1}));
  EXPECT_EQ(KeyboardSnap::translation(one, {}, 1, 0), (Size{1, 0}));
  EXPECT_EQ(KeyboardSnap::translation({}, other, 1, 0), (Size{1, 0}));
  EXPECT_EQ(KeyboardSnap::translation(one, other, kInf, 0).width, kInf);
  const Size nan = KeyboardSnap::translation(one, other, 0, kNaN);
  EXPECT_EQ(nan.width, 0);
  EXPECT_TRUE(std::isnan(nan.height));
}

}  // namespace
}  // namespace tw
