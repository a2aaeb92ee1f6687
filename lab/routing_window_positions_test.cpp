#include "lab/routing_window_positions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lab/routing_lab.hpp"
#include "lab/routing_probe.hpp"
#include "platform/clock.hpp"
#include "platform/file_contents.hpp"
#include "platform/sim/sim_accessibility.hpp"
#include "platform/sim/sim_displays.hpp"
#include "platform/sim/sim_window_server.hpp"
#include "platform/sim/testing_sim_mac.hpp"
#include "routing/native/routing_native_system.hpp"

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

constexpr pid_t kLabProbe = 7101;
constexpr pid_t kLabFixture = 7102;

// A probe made, not started, over the simulated Mac's two displays
// (1512 × 982, and 2560 × 1440 right of it), bound to a published fixture
// window; the window's size decides which displays have room for it.
class RoutingWindowPositionProbeTest : public testing::SimMacTest {
 protected:
  std::unique_ptr<RoutingProbe> probe(double width, double height) {
    const platform::sim::PublishedWindow window{7, RoutingLab::fixtureTitle, "QuorvaneRoutingFixture", 100, 80,
                                                width, height};
    EXPECT_TRUE(platform::sim::publishWindows(mac(), kLabFixture,
                                              json::Json::array({platform::sim::publishedWindowElement(window)})));
    RoutingProbeConfig config;
    config.fixturePID = kLabFixture;
    config.localDeviceID = "here";
    config.reportPath = home() + "/report.json";
    for (const auto& [uuid, frame] : RoutingNativeSystem::displays(displays_)) {
      config.displays.push_back({uuid, "here", frame, frame});
    }
    RoutingProbe::System system;
    system.fixture.accessibility = &ax_;
    system.fixture.ownPID = kLabProbe;
    system.fixture.runningApplications = [] {
      std::vector<platform::RunningApplication> running(2);
      for (size_t i = 0; i < running.size(); ++i) {
        running[i].pid = i == 0 ? kLabProbe : kLabFixture;
        running[i].executableURL = "/Applications/Tarnwick.app/Contents/MacOS/Tarnwick";
        running[i].finishedLaunching = true;
      }
      return running;
    };
    system.displays = &displays_;
    system.clock = &platform::Clock::system();
    auto made = RoutingProbe::make(config, system);
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::move(*made) : nullptr;
  }
  platform::sim::SimHome mac() const { return platform::sim::SimHome(home()); }

  platform::sim::SimAccessibility ax_{platform::sim::SimHome(home())};
  platform::sim::SimDisplays displays_{platform::sim::SimHome(home())};
};

TEST_F(RoutingWindowPositionProbeTest, TheOnlyDisplayWithRoomTakesBothPlacesAndNoRoomStillMovesTheWindowBack) {
  const struct {
    const char* name;
    double width, height;
    std::vector<Point> requested;
    const char* error;
  } cases[] = {
      // Only the 2560 × 1440 display leaves 40 and 80 points around it.
      {"one display", 2000, 1000, {{1696, 220}, {1864, 220}}, nullptr},
      {"no display", 2600, 1000, {}, "테스트 창을 안전하게 배치할 공간이 없습니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = probe(c.width, c.height);
    ASSERT_TRUE(made);
    const RoutingWindowPositionResult result = made->testWindowPositions();
    EXPECT_EQ(result.ok, c.error == nullptr);
    EXPECT_EQ(result.original, (Frame{100, 80, c.width, c.height}));
    EXPECT_TRUE(result.restored);
    EXPECT_EQ(result.error, c.error ? std::optional<std::string>(c.error) : std::nullopt);
    ASSERT_EQ(result.positions.size(), c.requested.size());
    for (size_t i = 0; i < c.requested.size(); ++i) {
      const Frame wanted{c.requested[i].x, c.requested[i].y, c.width, c.height};
      EXPECT_EQ(result.positions[i].requested, wanted);
      EXPECT_EQ(result.positions[i].observed, wanted);
    }
    EXPECT_EQ(made->fixture().cachedFrame(), result.original);
    ASSERT_TRUE(made->reporter().flush());
    const nlohmann::json rows = nlohmann::json::parse(platform::readFileContents(home() + "/report.json").value());
    EXPECT_EQ(rows.back()["event"], "window-test-complete");
    EXPECT_EQ(rows.back()["result"], result.toJson());
    if (c.error) EXPECT_EQ(rows[1]["error"], c.error);
  }
}

}  // namespace
}  // namespace tw
