#include "lab/routing_probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lab/routing_automated_trial.hpp"
#include "lab/routing_lab.hpp"
#include "lab/testing_routing_probe.hpp"
#include "platform/runtime/files/file_contents.hpp"

namespace tw {
namespace {

namespace tap = platform::tap_event;
using testing::RoutingProbeTest;

TEST(RoutingProbeRules, TitleBarZoneAndRunLimit) {
  const Frame window{100, 100, 360, 232};
  const struct {
    Point point;
    bool inside;
  } zone[] = {{{190, 103}, true}, {{189, 103}, false}, {{436, 103}, false}, {{190, 120}, false}, {{435, 119}, true}};
  for (const auto& c : zone) {
    EXPECT_EQ(RoutingProbe::inTitleBarZone(window, c.point), c.inside) << c.point.x << "," << c.point.y;
  }
  EXPECT_EQ(RoutingProbe::runLimit(std::nullopt), 90);
  EXPECT_EQ(RoutingProbe::runLimit(2), 5);
  EXPECT_EQ(RoutingProbe::runLimit(1000), 180);
  EXPECT_EQ(RoutingProbe::runLimit(30), 30);
}

TEST_F(RoutingProbeTest, StopsOnceTheSimulatedClockPassesTheRunLimit) {
  const struct {
    std::optional<double> timeout;
    int limit;
  } cases[] = {{2, 5}, {1000, 180}, {std::nullopt, 90}};
  for (const auto& c : cases) {
    RoutingProbeConfig config = twoDisplays();
    config.timeout = c.timeout;
    auto probe = make(config);
    advance(c.limit - 1);
    probe->tick();
    EXPECT_FALSE(probe->cleanedUp()) << c.limit;
    advance(1.1);
    probe->tick();
    ASSERT_TRUE(probe->cleanedUp()) << c.limit;
    EXPECT_EQ(probe->metrics().back()["event"], "stopped");
    EXPECT_EQ(probe->metrics().back()["reason"], "timeout");
    EXPECT_EQ(probe->metrics().back()["failed"], false);
  }
}

TEST_F(RoutingProbeTest, TheReportHoldsTheLastThousandRowsSortedAndStamped) {
  auto probe = make(twoDisplays());
  for (int n = 0; n < 1001; ++n) probe->append({{"n", n}, {"event", "row"}, {"a", true}});
  ASSERT_TRUE(probe->reporter().flush());
  const auto text = platform::readFileContents(reportPath());
  ASSERT_TRUE(text);
  const auto rows = nlohmann::json::parse(*text);
  ASSERT_EQ(rows.size(), 1000u);
  EXPECT_EQ(rows.front()["n"], 1);
  EXPECT_EQ(rows.back()["n"], 1000);
  EXPECT_EQ(*text, rows.dump(2) + "\n");  // pretty-printed, keys sorted
  for (const auto& row : rows) {
    ASSERT_TRUE(row.contains("event") && row["elapsed"].is_number()) << row.dump();
  }
}

TEST_F(RoutingProbeTest, AReportThatCannotBeSavedSaysSoAtTheFlushAndKeepsTheFirstFailure) {
  const std::string folder = home() + "/reports";
  std::filesystem::create_directory(folder);
  RoutingProbeConfig config = twoDisplays();
  config.reportPath = folder + "/report.json";
  auto probe = make(config);
  std::filesystem::remove_all(folder);
  probe->append({{"event", "lost"}});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(probe->reporter().flush());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("Routing report could not be saved: ")) << said;
  EXPECT_TRUE(said.size() > 36 && said.ends_with("\n")) << said;

  std::filesystem::create_directory(folder);
  probe->append({{"event", "saved"}});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(probe->reporter().flush());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), said);
  EXPECT_TRUE(std::filesystem::exists(config.reportPath));
}

TEST_F(RoutingProbeTest, ADragByHandMovesTheWindowAndThePointerAndIsSwallowed) {
  auto probe = started(twoDisplays());
  EXPECT_EQ(probe->metrics().front()["event"], "ready");
  EXPECT_EQ(probe->metrics().front()["fixturePID"], kFixture);

  // A press beside the zone passes and leaves no row.
  EXPECT_TRUE(probe->handle(tap::leftMouseDown, mouse(tap::leftMouseDown, {1489, 503})));
  const Point press{1580, 512};  // the window stands at (1400, 500)
  EXPECT_FALSE(probe->handle(tap::leftMouseDown, mouse(tap::leftMouseDown, press)));
  for (int n = 0; n < 30; ++n) {
    EXPECT_FALSE(probe->handle(tap::leftMouseDragged, mouse(tap::leftMouseDragged, press, {10, 0}))) << n;
  }
  EXPECT_TRUE(probe->handle(tap::mouseMoved, mouse(tap::mouseMoved, press)));
  EXPECT_FALSE(probe->handle(tap::leftMouseUp, mouse(tap::leftMouseUp, press)));

  EXPECT_EQ(events(*probe), (std::vector<std::string>{"ready", "titlebar-down", "grab", "input-sample", "input-sample",
                                                      "input-sample", "input-sample", "input-sample", "drag", "drag",
                                                      "release"}));
  const auto& grab = probe->metrics()[2];
  EXPECT_EQ(grab["screen"], kLeft);
  EXPECT_EQ(grab["window"], reportFrame({1400, 500, 360, 232}));
  const auto& sample = probe->metrics()[4];
  EXPECT_EQ(sample["delta"], reportPoint({10, 0}));
  EXPECT_EQ(sample["logical"], reportPoint({1590, 512}));
  EXPECT_EQ(sample["sourceState"], platform::kHIDSystemStateID);
  EXPECT_EQ(probe->metrics()[9]["point"], reportPoint({1880, 512}));
  EXPECT_EQ(probe->fixture().cachedFrame(), (Frame{1700, 500, 360, 232}));
  EXPECT_EQ(pointer(), (platform::InputPoint{1880, 512}));
  EXPECT_EQ(probe->sampleCount(), 30);
  EXPECT_FALSE(probe->drag());
  EXPECT_FALSE(probe->lifecycle().ownsPress());
}

TEST_F(RoutingProbeTest, EscapeDuringADragDrainsUntilTheButtonGoesUp) {
  auto probe = started(twoDisplays());
  const Point press{1580, 512};
  ASSERT_FALSE(probe->handle(tap::leftMouseDown, mouse(tap::leftMouseDown, press)));
  EXPECT_FALSE(probe->handle(tap::keyDown, key(53)));
  EXPECT_TRUE(probe->lifecycle().isDraining());
  EXPECT_FALSE(probe->handle(tap::leftMouseDragged, mouse(tap::leftMouseDragged, press, {10, 0})));
  EXPECT_TRUE(probe->handle(tap::mouseMoved, mouse(tap::mouseMoved, press)));
  EXPECT_FALSE(probe->cleanedUp());
  EXPECT_FALSE(probe->handle(tap::leftMouseUp, mouse(tap::leftMouseUp, press)));
  ASSERT_TRUE(probe->cleanedUp());
  EXPECT_EQ(stops(), 1);
  const auto& rows = probe->metrics();
  EXPECT_EQ(rows[rows.size() - 3]["event"], "stop-request");
  EXPECT_EQ(rows[rows.size() - 3]["ownedPress"], true);
  EXPECT_EQ(rows[rows.size() - 2]["event"], "drained-release");
  EXPECT_EQ(rows.back()["reason"], "escape");
  EXPECT_EQ(probe->fixture().cachedFrame(), (Frame{1400, 500, 360, 232}));  // nothing moved
  // Finished, the probe lets everything pass.
  EXPECT_TRUE(probe->handle(tap::leftMouseDown, mouse(tap::leftMouseDown, press)));
  EXPECT_FALSE(tapRegistered());

  // Without a press, Escape stops at once and reaches the application.
  auto idle = started(twoDisplays());
  EXPECT_TRUE(idle->handle(tap::keyDown, key(53)));
  EXPECT_EQ(idle->metrics().back()["reason"], "escape");
}

TEST_F(RoutingProbeTest, ATapTheSystemDisabledEndsEvenADragAtOnce) {
  auto probe = started(twoDisplays());
  ASSERT_FALSE(probe->handle(tap::leftMouseDown, mouse(tap::leftMouseDown, {1580, 512})));
  platform::TapEvent notice;
  notice.type = platform::kTapDisabledByTimeout;
  EXPECT_TRUE(probe->handle(notice.type, notice));
  ASSERT_TRUE(probe->cleanedUp());
  EXPECT_TRUE(probe->failed());
  EXPECT_FALSE(probe->lifecycle().ownsPress());
  EXPECT_EQ(probe->metrics().back()["reason"], "event-tap-disabled");
  EXPECT_FALSE(tapRegistered());
}

TEST_F(RoutingProbeTest, StopsOnADisplayChangeAndOnTheStopFile) {
  auto moved = started(twoDisplays());
  ASSERT_EQ(command({"display", "move", "4", "1920,100"}).exit, 0);
  ASSERT_TRUE(::tw::testing::spinUntil([&] { return moved->cleanedUp(); }));
  EXPECT_TRUE(moved->failed());
  EXPECT_EQ(moved->metrics().back()["reason"], "display-configuration-changed");
  EXPECT_EQ(moved->metrics().back()["failed"], true);
  ASSERT_EQ(command({"display", "move", "4", "1920,0"}).exit, 0);

  auto asked = started(twoDisplays());
  asked->tick();
  EXPECT_FALSE(asked->cleanedUp());
  std::filesystem::copy_file(reportPath(), reportPath() + ".stop");
  advance(0.6);
  asked->tick();
  ASSERT_TRUE(asked->cleanedUp());
  EXPECT_FALSE(asked->failed());
  EXPECT_EQ(asked->metrics().back()["reason"], "requested-stop");
}

TEST_F(RoutingProbeTest, TheSlowChecksNoticeAClosedFixtureAndDisplaysThatDifferFromTheConfiguration) {
  auto closed = started(twoDisplays());
  running_.pop_back();
  closed->tick();
  EXPECT_EQ(closed->metrics().back()["reason"], "fixture-closed");
  EXPECT_FALSE(closed->failed());
  running_ = runningCopies();

  const struct {
    const char* name;
    void (*change)(RoutingProbeConfig&);
    const char* message;
  } cases[] = {
      {"frame", [](RoutingProbeConfig& c) { c.displays[1].nativeFrame.y = 1; }, "디스플레이 설정이 바뀌었습니다."},
      {"set", [](RoutingProbeConfig& c) { c.displays.pop_back(); }, "연결된 디스플레이 구성이 바뀌었습니다."},
      {"none local", [](RoutingProbeConfig& c) { c.localDeviceID = "other"; }, "현재 디스플레이 목록을 읽지 못했습니다."},
  };
  for (const auto& c : cases) {
    RoutingProbeConfig config = twoDisplays();
    c.change(config);
    auto probe = make(config);
    const auto checked = probe->validateNativeFrames();
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().message, c.message) << c.name;
    const auto start = probe->start();
    ASSERT_FALSE(start) << c.name;
    EXPECT_EQ(start.error().message, c.message) << c.name;
    EXPECT_EQ(probe->metrics().back()["reason"], "start-failed") << c.name;
    EXPECT_TRUE(probe->failed()) << c.name;
  }
}

TEST_F(RoutingProbeTest, WithATriggerSetAPersonCannotDragTheFixture) {
  RoutingProbeConfig config = twoDisplays();
  config.automationTriggerPath = home() + "/never.run";
  auto probe = started(config);
  const Point press{1580, 512};
  for (const uint32_t type : {tap::leftMouseDown, tap::leftMouseDragged, tap::mouseMoved, tap::leftMouseUp}) {
    const auto passed = probe->handle(type, mouse(type, press, {10, 0}));
    ASSERT_TRUE(passed) << type;
    EXPECT_EQ(passed->mouseDeltaX, 10) << type;
  }
  EXPECT_EQ(events(*probe), (std::vector<std::string>{"ready"}));
  EXPECT_EQ(probe->fixture().cachedFrame(), (Frame{1400, 500, 360, 232}));
}

}  // namespace
}  // namespace tw
