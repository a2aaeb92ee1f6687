#include "lab/routing_window_positions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

RoutingDisplay local(const std::string& id, Frame native) { return {id, "here", native, native}; }

TEST(RoutingWindowPositionTargetsTest, OneDisplayTwiceTwoDisplaysOnceEachAndOnlyWhereTheWindowFits) {
  const Frame full{0, 0, 1920, 1080};
  const Frame right{1920, 0, 1920, 1080};
  // 232 + 160 = 392 points high and 360 + 80 = 440 wide at least.
  const struct {
    const char* name;
    std::vector<RoutingDisplay> displays;
    std::vector<Point> targets;
  } cases[] = {
      {"one display", {local("A", full)}, {{484, 424}, {1002, 424}}},
      {"two, listed right first", {local("B", right), local("A", full)}, {{780, 424}, {2700, 424}}},
      {"same x: by y", {local("B", {0, 1080, 1920, 1080}), local("A", full)}, {{780, 424}, {780, 1504}}},
      {"three: the first two", {local("C", {3840, 0, 1920, 1080}), local("B", right), local("A", full)},
       {{780, 424}, {2700, 424}}},
      {"another Mac's display", {{"B", "there", right, right}, local("A", full)}, {{484, 424}, {1002, 424}}},
      {"just high enough", {local("A", {0, 0, 440, 392})}, {{40, 80}, {40, 80}}},
      {"too low", {local("A", {0, 0, 1920, 391}), local("B", {0, 0, 439, 1080})}, {}},
      {"nothing local", {{"B", "there", right, right}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoutingWindowPositionTest::targets(c.displays, "here", 360, 232), c.targets) << c.name;
  }
}

}  // namespace
}  // namespace tw
