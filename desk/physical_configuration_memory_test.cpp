#include "desk/physical_configuration_memory.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "desk/testing_displays.hpp"

namespace tw::PhysicalConfiguration {
namespace {

using testing::external;
using testing::projectionOf;
using testing::screenKeys;
using testing::unidentified;

constexpr char kOutdatedProjection[] = "화면 연결이 바뀌었습니다. 실제 화면 배치를 확인한 뒤 배치를 다시 저장해 주세요.";
constexpr char kRepeatedMonitor[] = "물리 모니터 식별자가 중복되어 연결이 안정되기를 기다리고 있습니다.";
constexpr char kOneRememberedPlace[] = "화면 연결이 안정되기를 기다리고 있습니다.";
constexpr char kExternalsApart[] = "외장 모니터 위치를 유지하는 배치를 찾지 못했습니다.";

// Mac A's main monitor 1 and monitor 2 side by side, as macOS held them at
// the capture.
Screen mainOne(Frame frame = {0, 0, 1920, 1080}) {
  Screen s = external("A", "1", "edid:1", frame);
  s.primary = true;
  return s;
}
Screen sideTwo(Frame frame = {1920, 0, 1920, 1080}) { return external("A", "2", "edid:2", frame); }

// The canvas keeps a 100-point gap between them that macOS cannot hold.
Profile projectedDesk() {
  Profile profile;
  profile.positions = {{"edid:1", {0, 0, 1920, 1080}}, {"edid:2", {2020, 0, 1920, 1080}}};
  profile.nativeProjection = projectionOf({{"edid:1", mainOne()}, {"edid:2", sideTwo()}}, "edid:1");
  return profile;
}

Profile withoutProjection(Profile profile) {
  profile.nativeProjection.reset();
  return profile;
}

std::vector<Frame> framesOf(const std::vector<Screen>& screens) {
  std::vector<Frame> frames;
  for (const Screen& s : screens) frames.push_back(s.frame);
  return frames;
}

TEST(PhysicalConfigurationMemoryTest, CaptureStoresConnectedNativeScreensUnderTheirIdentities) {
  const NativeProjection empty = capture({external("A", "1", "edid:1", {}, false)}, {mainOne()}, std::nullopt);
  EXPECT_EQ(empty.state, "routingPending");
  EXPECT_EQ(empty.anchorPhysicalID, std::nullopt);
  EXPECT_TRUE(empty.screens.empty());

  // Natively unidentified, but the canvas knows its monitor.
  const Screen nativeOne = unidentified("A", "1", {0, 0, 1920, 1080}, true);
  NativeProjection projection = capture({nativeOne, sideTwo()}, {mainOne({5, 5, 1920, 1080}), sideTwo()}, {});
  ASSERT_EQ(projection.screens.size(), 2u);
  EXPECT_EQ(projection.screens["edid:1"], nativeOne) << "the native record, native frame included";
  EXPECT_EQ(projection.screens["edid:2"], sideTwo());

  // Two physical screens on one screen key, or none: the native identifier.
  const Screen native = external("A", "1", "edid:N");
  for (const auto& physical : {std::vector<Screen>{mainOne(), external("A", "1", "edid:9")}, std::vector<Screen>{}}) {
    projection = capture({native}, physical, std::nullopt);
    ASSERT_EQ(projection.screens.size(), 1u);
    EXPECT_TRUE(projection.screens.contains("edid:N"));
  }

  // Two native screens of one identity: the later one stays.
  projection = capture({external("A", "1", "edid:1"), external("A", "3", "edid:1")}, {}, std::nullopt);
  ASSERT_EQ(projection.screens.size(), 1u);
  EXPECT_EQ(projection.screens["edid:1"].uuid, "3");
}

TEST(PhysicalConfigurationMemoryTest, CaptureKeepsTheAnchorWhileItNamesTheSameScreen) {
  const NativeProjection previous = projectionOf({{"edid:1", mainOne()}, {"edid:2", sideTwo()}}, "edid:1");
  Screen mainTwo = sideTwo();
  mainTwo.primary = true;
  Screen plainOne = mainOne();
  plainOne.primary = false;
  const Screen movedOne = external("A", "7", "edid:1");
  const struct {
    const char* what;
    std::vector<Screen> native;
    std::optional<NativeProjection> previous;
    std::string anchor;
  } cases[] = {
      {"the same screen, though another is main", {plainOne, mainTwo}, previous, "edid:1"},
      {"its monitor on another screen key: the main display", {movedOne, mainTwo}, previous, "edid:2"},
      {"its monitor on another screen key, no main display: the smallest", {sideTwo(), movedOne}, previous, "edid:1"},
      {"its monitor gone", {mainTwo}, previous, "edid:2"},
      {"no previous projection", {plainOne, mainTwo}, std::nullopt, "edid:2"},
      {"no main display", {sideTwo(), plainOne}, std::nullopt, "edid:1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capture(c.native, {}, c.previous).anchorPhysicalID, c.anchor) << c.what;
  }
}

TEST(PhysicalConfigurationMemoryTest, NativeObservedThroughTheProjection) {
  // macOS moved both since the capture, and moved 2 down by 100 against 1.
  const std::vector<Screen> live = {mainOne({500, 0, 1920, 1080}), sideTwo({2420, 100, 1920, 1080}),
                                    external("B", "1", "edid:3", {0, 5000, 800, 600}, false)};
  const std::vector<Frame> byOne = {{0, 0, 1920, 1080}, {1920, 100, 1920, 1080}, {-500, 5000, 800, 600}};
  const std::vector<Frame> byTwo = {{0, -100, 1920, 1080}, {1920, 0, 1920, 1080}, {-500, 4900, 800, 600}};
  const struct {
    const char* what;
    std::optional<std::string> anchor;
    bool twoIsMain;
    std::string sourceDevice;
    std::vector<Frame> expected;
  } cases[] = {
      {"the anchor first", "edid:1", true, "A", byOne},
      {"the anchor first, whichever it is", "edid:2", false, "A", byTwo},
      {"without anchor, the source Mac's main display", std::nullopt, true, "A", byTwo},
      {"a main display of another Mac does not count: the smaller screen key", std::nullopt, true, "B", byOne},
  };
  for (const auto& c : cases) {
    Profile profile = projectedDesk();
    profile.nativeProjection->anchorPhysicalID = c.anchor;
    std::vector<Screen> screens = live;
    screens[0].primary = !c.twoIsMain;
    screens[1].primary = c.twoIsMain;
    EXPECT_EQ(framesOf(nativeObserved(screens, profile, c.sourceDevice)), c.expected) << c.what;
  }

  // Nothing in the projection under the live screen keys.
  std::vector<Screen> elsewhere = live;
  elsewhere[0].uuid = "1b";
  elsewhere[1].uuid = "2b";
  EXPECT_EQ(nativeObserved(elsewhere, projectedDesk(), "A"), elsewhere);
}

TEST(PhysicalConfigurationMemoryTest, NativeObservedWithoutProjectionNeverFails) {
  const Profile profile = withoutProjection(projectedDesk());
  const std::vector<Screen> live = {mainOne({0, 0, 1920, 1080}), sideTwo({1920, 0, 1920, 1080})};
  EXPECT_EQ(nativeObserved(live, std::nullopt, "A"), live);

  // No main display on the source Mac: the saved space leaves it as it is.
  std::vector<Screen> noMain = live;
  noMain[0].primary = false;
  EXPECT_EQ(nativeObserved(noMain, profile, "A"), noMain);

  // Into the saved space by the main display, also when no target can be
  // restored because two screens claim one monitor.
  std::vector<Screen> shifted = live;
  for (Screen& s : shifted) s.frame = s.frame.offset(100, 100);
  Profile savedElsewhere = profile;
  savedElsewhere.positions["edid:1"] = {100, 100, 1920, 1080};
  savedElsewhere.positions["edid:2"] = {2020, 100, 1920, 1080};
  EXPECT_EQ(nativeObserved(live, savedElsewhere, "A"), shifted);
  std::vector<Screen> repeated = live;
  repeated.push_back(external("B", "1", "edid:2", {0, 1080, 1920, 1080}));
  std::vector<Screen> repeatedShifted = shifted;
  repeatedShifted.push_back(repeated[2]);
  repeatedShifted[2].frame = repeatedShifted[2].frame.offset(100, 100);
  EXPECT_EQ(nativeObserved(repeated, savedElsewhere, "A"), repeatedShifted);

  // A helperless laptop whose main panel ranks after its monitor: the
  // observation follows where the target puts the panel.
  Screen panel = external("H", "P", "builtin:H", {0, 0, 1512, 982});
  panel.primary = true;
  Screen monitor = external("H", "M", "edid:H", {1512, 0, 1920, 1080});
  panel.helperAvailable = monitor.helperAvailable = false;
  Profile laptop;
  laptop.positions = {{"builtin:H", {0, 0, 1512, 982}}, {"edid:H", {1612, 0, 1920, 1080}}};
  EXPECT_EQ(framesOf(nativeObserved({panel, monitor}, laptop, "H")),
            (std::vector<Frame>{{100, 0, 1512, 982}, {1612, 0, 1920, 1080}}));
}

TEST(PhysicalConfigurationMemoryTest, NeedsRebaseWhenTheConnectedScreensChangedKeys) {
  const struct {
    const char* what;
    std::function<void(std::vector<Screen>&, Profile&)> change;
    bool expected;
  } cases[] = {
      {"the same screens elsewhere",
       [](std::vector<Screen>& live, Profile&) { live[1].frame = {0, 1080, 2560, 1440}; }, false},
      {"a disconnected screen more",
       [](std::vector<Screen>& live, Profile&) { live.push_back(external("B", "1", "edid:3", {}, false)); }, false},
      {"a monitor under a new display key", [](std::vector<Screen>& live, Profile&) { live[1].uuid = "2b"; }, true},
      {"a screen the projection lacks",
       [](std::vector<Screen>& live, Profile&) { live.push_back(external("B", "1", "edid:3")); }, true},
      {"a projected screen gone", [](std::vector<Screen>& live, Profile&) { live.pop_back(); }, true},
      {"a projected entry that was disconnected",
       [](std::vector<Screen>&, Profile& p) { p.nativeProjection->screens["edid:2"].connected = false; }, true},
      {"no projection",
       [](std::vector<Screen>& live, Profile& p) {
         live.clear();
         p.nativeProjection.reset();
       },
       false},
  };
  for (const auto& c : cases) {
    std::vector<Screen> live = {mainOne(), sideTwo()};
    Profile profile = projectedDesk();
    c.change(live, profile);
    EXPECT_EQ(needsRebase(live, profile), c.expected) << c.what;
  }
  EXPECT_FALSE(needsRebase({mainOne()}, std::nullopt));
}

TEST(PhysicalConfigurationMemoryTest, CanvasObservedFollowsNativeMovesUntilARebaseIsDue) {
  const Profile profile = projectedDesk();
  // macOS moved 2 down by 100 and it now has another size; B/1 is not remembered.
  const std::vector<Screen> live = {mainOne(), sideTwo({1920, 100, 2560, 1440}),
                                    external("B", "1", "edid:3", {7, 7, 800, 600}, false)};
  EXPECT_EQ(framesOf(canvasObserved(live, profile)),
            (std::vector<Frame>{{0, 0, 1920, 1080}, {2020, 100, 2560, 1440}, {7, 7, 800, 600}}));

  // 2 under a new display key: every remembered screen at its remembered origin.
  std::vector<Screen> rekeyed = live;
  rekeyed[1].uuid = "2b";
  const auto placed = canvasObserved(rekeyed, profile);
  EXPECT_EQ(framesOf(placed), (std::vector<Frame>{{0, 0, 1920, 1080}, {2020, 0, 2560, 1440}, {7, 7, 800, 600}}));
  EXPECT_EQ(screenKeys(placed), screenKeys(rekeyed));

  EXPECT_EQ(canvasObserved(live, withoutProjection(profile)), live) << "remembered positions alone do not count";
}

TEST(PhysicalConfigurationMemoryTest, RestorationTargetWithProjectionIsTheCapturedNativeArrangement) {
  const std::vector<Screen> live = {sideTwo({0, 1080, 1920, 1080}), external("B", "1", "edid:3", {}, false),
                                    mainOne({50, 0, 1920, 1080})};
  const auto target = restorationTarget(live, projectedDesk(), {}, {});
  ASSERT_TRUE(target.hasValue()) << target.error().message();
  EXPECT_EQ(screenKeys(*target), (std::vector<std::string>{"A/2", "A/1"})) << "the connected screens, in order";
  EXPECT_EQ(framesOf(*target), (std::vector<Frame>{{1920, 0, 1920, 1080}, {0, 0, 1920, 1080}}));
}

TEST(PhysicalConfigurationMemoryTest, RestorationTargetRefusals) {
  Screen claimsOne = unidentified("B", "5", {0, 1080, 1920, 1080}, true);
  Profile recordsClaim = withoutProjection(projectedDesk());
  recordsClaim.screenRecords = {{{"edid:1", external("B", "5", "edid:1")}}};
  const struct {
    const char* what;
    std::vector<Screen> screens;
    Profile profile;
    const char* message;
  } cases[] = {
      {"a connected screen the projection lacks",
       {mainOne(), sideTwo(), external("B", "1", "edid:3", {3840, 0, 800, 600})},
       projectedDesk(),
       kOutdatedProjection},
      {"a projected monitor under another screen key",
       {mainOne(), external("A", "2b", "edid:2", {1920, 0, 1920, 1080})},
       projectedDesk(),
       kOutdatedProjection},
      {"two screens of one monitor",
       {mainOne(), sideTwo(), external("B", "1", "edid:2", {0, 1080, 1920, 1080})},
       withoutProjection(projectedDesk()),
       kRepeatedMonitor},
      {"two screens on one remembered place", {mainOne(), claimsOne}, recordsClaim, kOneRememberedPlace},
      {"remembered apart: the joining's refusal",
       {mainOne(), sideTwo()},
       withoutProjection(projectedDesk()),
       kExternalsApart},
  };
  for (const auto& c : cases) {
    const auto target = restorationTarget(c.screens, c.profile, {}, {});
    ASSERT_FALSE(target.hasValue()) << c.what;
    EXPECT_EQ(target.error().message(), c.message) << c.what;
  }
}

TEST(PhysicalConfigurationMemoryTest, HelperlessMacKeepsItsLayoutAroundTheFirstRankedScreen) {
  // The panel and monitor are remembered 100 points further apart than
  // macOS holds them; the monitor ranks first.
  Screen panel = external("H", "P", "builtin:H", {0, 0, 1512, 982});
  Screen monitor = external("H", "M", "edid:H", {1512, 0, 1920, 1080});
  panel.helperAvailable = monitor.helperAvailable = false;
  Profile laptop;
  laptop.positions = {{"builtin:H", {500, 500, 1512, 982}}, {"edid:H", {2112, 400, 1920, 1080}}};
  const auto target = restorationTarget({panel, monitor}, laptop, {}, {});
  ASSERT_TRUE(target.hasValue()) << target.error().message();
  EXPECT_EQ(framesOf(*target), (std::vector<Frame>{{600, 400, 1512, 982}, {2112, 400, 1920, 1080}}));

  // With a helper, each goes to its own remembered place.
  panel.helperAvailable = monitor.helperAvailable = true;
  laptop.positions["edid:H"] = {2012, 400, 1920, 1080};
  const auto served = restorationTarget({panel, monitor}, laptop, {}, {});
  ASSERT_TRUE(served.hasValue()) << served.error().message();
  EXPECT_EQ(framesOf(*served), (std::vector<Frame>{{500, 500, 1512, 982}, {2012, 400, 1920, 1080}}));
}

}  // namespace
}  // namespace tw::PhysicalConfiguration
