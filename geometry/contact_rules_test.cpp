#include "geometry/contact_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/testing_screens.hpp"

namespace tw::ApplyLayout {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ContactRulesTest, ToleranceGrowsWithMagnitudeFromTwoToTheTwentieth) {
  EXPECT_EQ(geometryTolerance(0, 0), 1e-9);
  EXPECT_EQ(geometryTolerance(kNaN, 5), 1e-9);
  EXPECT_EQ(geometryTolerance(kInf, 5), 1e-9);
  EXPECT_EQ(geometryTolerance(std::numeric_limits<double>::denorm_min(), 0), 1e-9);
  EXPECT_EQ(geometryTolerance(1048575.9, 0), 1e-9);
  EXPECT_EQ(geometryTolerance(0, -1048576), std::ldexp(8.0, 20 - 52));
  EXPECT_EQ(geometryTolerance(2097152.5, 1), std::ldexp(8.0, 21 - 52));  // about 3.73e-9
  EXPECT_TRUE(nearlyEqual(2097152, 2097152 + 3.5e-9));
  EXPECT_FALSE(nearlyEqual(5, 5 + 2e-9));
}

TEST(ContactRulesTest, PositiveInterval) {
  const struct {
    double lower, upper;
    bool expected;
  } cases[] = {
      {0, 1e-10, false}, {5, 5, false}, {0, 1e-8, true}, {5, 4, false}, {kNaN, 1, false}, {0, kNaN, false},
  };
  for (const auto& c : cases) EXPECT_EQ(positiveInterval(c.lower, c.upper), c.expected) << c.lower << "…" << c.upper;
}

TEST(ContactRulesTest, TouchesNeedsACoincidingEdgeWithSharedLength) {
  const Frame a{0, 0, 100, 100};
  const struct {
    const char* what;
    Frame b;
    bool expected;
  } cases[] = {
      {"side by side, 50 pt shared", {100, 50, 100, 100}, true},
      {"corner only", {100, 100, 100, 100}, false},
      {"1e-10 gap", {100 + 1e-10, 0, 100, 100}, true},
      {"0.001 gap", {100.001, 0, 100, 100}, false},
      {"stacked below", {50, 100, 100, 100}, true},
      {"stacked above", {-50, -100, 100, 100}, true},
      {"overlapping, no coinciding edge", {50, 50, 100, 100}, false},
      {"overlapping, sharing only an outer edge line", {-100, 0, 200, 100}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(touches(a, c.b), c.expected) << c.what;
    EXPECT_EQ(touches(c.b, a), c.expected) << c.what << " (swapped)";
    EXPECT_EQ(usableContact(a, c.b, 0), c.expected) << c.what;
  }
}

TEST(ContactRulesTest, UsableContactNeedsTheFractionOfTheShorterSide) {
  const Frame tall{0, 0, 100, 1000};
  EXPECT_TRUE(usableContact(tall, {100, 750, 100, 500}, 0.5));   // 250 pt shared
  EXPECT_FALSE(usableContact(tall, {100, 751, 100, 500}, 0.5));  // 249 pt
  EXPECT_TRUE(usableContact({0, 0, 1000, 100}, {750, 100, 500, 100}, 0.5));
  EXPECT_FALSE(usableContact({0, 0, 1000, 100}, {751, 100, 500, 100}, 0.5));
}

TEST(ContactRulesTest, ContactBetweenMacsNeedsMoreThanOnePointOfEdge) {
  const Frame a{0, 0, 100, 100};
  EXPECT_TRUE(inContact(a, {100, 98.5, 100, 100}));   // 1.5 pt shared
  EXPECT_FALSE(inContact(a, {100, 99, 100, 100}));    // touches, but only 1 pt
  EXPECT_FALSE(inContact(a, {100.5, 0, 100, 100}));   // within the planner's 1 pt, but a gap

  const std::vector<Screen> screens = {testing::makeScreen("A", "1", a),
                                       testing::makeScreen("B", "2", {300, 0, 100, 100}),
                                       testing::makeScreen("B", "3", {100, 99, 100, 100})};
  EXPECT_TRUE(touchesAny(0, {1, 2}, screens));
  EXPECT_FALSE(inContactWithAny(0, {1, 2}, screens));
  EXPECT_FALSE(touchesAny(0, {}, screens));
}

}  // namespace
}  // namespace tw::ApplyLayout
