#include "lab/routing_window_positions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lab/routing_probe.hpp"
#include "lab/testing_routing_probe.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

RoutingDisplay localDisplay(const std::string& id, Frame native) { return {id, "here", native, native}; }

TEST(RoutingWindowPositionTargetsTest, OneDisplayTwiceTwoDisplaysOnceEachAndOnlyWhereTheWindowFits) {
  const Frame full{0, 0, 1920, 1080};
  const Frame right{1920, 0, 1920, 1080};
  // 232 + 160 = 392 points high and 360 + 80 = 440 wide at least.
  const struct {
    const char* name;
    std::vector<RoutingDisplay> displays;
    std::vector<Point> targets;
  } cases[] = {
      {"one display", {localDisplay("A", full)}, {{484, 424}, {1002, 424}}},
      {"two, listed right first", {localDisplay("B", right), localDisplay("A", full)}, {{780, 424}, {2700, 424}}},
      {"same x: by y", {localDisplay("B", {0, 1080, 1920, 1080}), localDisplay("A", full)}, {{780, 424}, {780, 1504}}},
      {"three: the first two",
       {localDisplay("C", {3840, 0, 1920, 1080}), localDisplay("B", right), localDisplay("A", full)},
       {{780, 424}, {2700, 424}}},
      {"another Mac's display", {{"B", "there", right, right}, localDisplay("A", full)}, {{484, 424}, {1002, 424}}},
      {"just high enough", {localDisplay("A", {0, 0, 440, 392})}, {{40, 80}, {40, 80}}},
      {"too low", {localDisplay("A", {0, 0, 1920, 391}), localDisplay("B", {0, 0, 439, 1080})}, {}},
      {"nothing local", {{"B", "there", right, right}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RoutingWindowPositionTest::targets(c.displays, "here", 360, 232), c.targets) << c.name;
  }
}

// A probe made, not started, over the simulated Mac's displays.
class RoutingWindowPositionProbeTest : public testing::RoutingProbeTest {
 protected:
  // The test's result, with the report's last row checked against it.
  RoutingWindowPositionResult tested(const RoutingProbeConfig& config) {
    const auto probe = make(config);
    const RoutingWindowPositionResult result = probe->testWindowPositions();
    EXPECT_EQ(probe->fixture().cachedFrame(), result.original);
    EXPECT_TRUE(probe->reporter().flush());
    const nlohmann::json rows = nlohmann::json::parse(platform::readFileContents(reportPath()).value());
    EXPECT_EQ(rows.back()["event"], "window-test-complete");
    EXPECT_EQ(rows.back()["result"], result.toJson());
    return result;
  }
};

TEST_F(RoutingWindowPositionProbeTest, NoRoomStillMovesTheWindowBackAndOneDisplayTakesBothPlaces) {
  // 1900 points wide, the window leaves no 40-point margins on a 1920-point display.
  publishFixture({10, 20, 1900, 232});
  const RoutingWindowPositionResult none = tested(twoDisplays());
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.positions.empty());
  EXPECT_TRUE(none.restored);
  EXPECT_EQ(none.original, (Frame{10, 20, 1900, 232}));
  EXPECT_EQ(none.error, "테스트 창을 안전하게 배치할 공간이 없습니다.");

  publishFixture({1400, 500, 360, 232});
  for (const uint32_t number : displays_.online().numbers) {
    if (displays_.facts(number)->uuid != kRight) continue;
    ASSERT_EQ(command({"display", "remove", std::to_string(number)}).exit, 0);
  }
  RoutingProbeConfig left = twoDisplays();
  left.displays.pop_back();
  const RoutingWindowPositionResult one = tested(left);
  EXPECT_TRUE(one.ok);
  EXPECT_TRUE(one.restored);
  EXPECT_EQ(one.error, std::nullopt);
  ASSERT_EQ(one.positions.size(), 2u);
  EXPECT_EQ(one.positions[0].requested, (Frame{484, 424, 360, 232}));
  EXPECT_EQ(one.positions[1].requested, (Frame{1002, 424, 360, 232}));
  EXPECT_EQ(one.positions[1].observed, one.positions[1].requested);
}

}  // namespace
}  // namespace tw
