#include "geometry/layout_memory_matches.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "model/testing_screens.hpp"

namespace tw {
namespace {

TEST(LayoutMemoryMatchesTest, ComparesFramesByScreenKeyWithinTheTolerance) {
  const Screen a = testing::makeScreen("A", "1", {0, 0, 1920, 1080});
  const Screen b = testing::makeScreen("A", "2", {1920, 0, 1920, 1080});
  const auto at = [](Screen s, Frame f) {
    s.frame = f;
    return s;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* what;
    std::vector<Screen> first;
    std::vector<Screen> second;
    bool expected;
  } cases[] = {
      {"1.5 points apart, other order", {a, b}, {at(b, {1921.5, 0, 1920, 1080}), a}, true},
      {"2.5 points apart", {a, b}, {a, at(b, {1920, 2.5, 1920, 1080})}, false},
      {"size counts too", {a}, {at(a, {0, 0, 1922.5, 1080})}, false},
      {"not a number", {a}, {at(a, {nan, 0, 1920, 1080})}, false},
      {"different lengths", {a, b}, {a}, false},
      {"one screen key twice", {a, a}, {a, b}, false},
      {"another display", {a}, {b}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(LayoutMemory::matches(c.first, c.second, 2), c.expected) << c.what;
}

}  // namespace
}  // namespace tw
