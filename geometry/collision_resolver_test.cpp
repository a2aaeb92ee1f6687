#include "geometry/collision_resolver.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tw {
namespace {

TEST(CollisionResolverTest, OverlapNeedsMoreThanAHundredthOnBothAxes) {
  const Frame a{0, 0, 100, 100};
  EXPECT_FALSE(CollisionResolver::overlaps(a, {99.99, 0, 100, 100}));
  EXPECT_FALSE(CollisionResolver::overlaps({99.99, 0, 100, 100}, a));
  EXPECT_FALSE(CollisionResolver::overlaps(a, {100, 0, 100, 100}));
  EXPECT_FALSE(CollisionResolver::overlaps(a, {50, 99.995, 100, 100}));
  EXPECT_TRUE(CollisionResolver::overlaps(a, {99.98, 99.98, 100, 100}));
}

TEST(CollisionResolverTest, CorrectionIsTheShortestFreeingEdgeShift) {
  const Frame origin{0, 0, 100, 100};
  struct Case {
    const char* what;
    std::vector<Frame> moving;
    std::vector<Frame> fixed;
    std::optional<std::string_view> axis;
    Size expected;
  };
  const Case cases[] = {
      {"pushed right, the shorter way out", {{90, 0, 100, 100}}, {origin}, std::nullopt, {10, 0}},
      {"axis y only shifts vertically", {{90, 30, 100, 100}}, {origin}, "y", {0, 70}},
      {"axis x only shifts horizontally", {{90, 30, 100, 100}}, {origin}, "x", {10, 0}},
      {"another axis text allows both", {{90, 0, 100, 100}}, {origin}, "z", {10, 0}},
      {"equal shifts: the first candidate found wins", {{90, 0, 100, 100}}, {origin}, "y",
       {0, -100}},
      {"shared edge needs nothing", {{100, 0, 100, 100}}, {origin}, std::nullopt, {0, 0}},
      {"a hundredth of overlap needs nothing", {{99.99, 0, 100, 100}}, {origin}, std::nullopt,
       {0, 0}},
      {"no moving frames", {}, {origin}, std::nullopt, {0, 0}},
      {"no fixed frames", {{90, 0, 100, 100}}, {}, std::nullopt, {0, 0}},
      {"the group moves as one block",
       {{90, 0, 100, 100}, {-20, 200, 100, 100}},
       {origin, {-100, 200, 100, 100}},
       std::nullopt,
       {20, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CollisionResolver::correction(c.moving, c.fixed, c.axis), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace tw
