// The routing tap when the pointer goes further than one other Mac, and when
// it leaves with a window in tow: a third Mac takes over from the first
// without changing the pointer's way home, and a dragged window waits on
// this Mac while the pointer is elsewhere.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "model/testing_screens.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "routing/runtime/testing_routing_runtime.hpp"

namespace tw {
namespace {

namespace tap = platform::tap_event;
using testing::ScriptedRoutingPeer;

constexpr const char* kThirdMac = "mini";
constexpr const char* kThirdMacAddress = "user@mini.local";
constexpr const char* kThirdMacDisplay = "M1";

class RoutingEventTapPeersTest : public testing::RoutingRuntimeTest {
 protected:
  void SetUp() override {
    RoutingRuntimeTest::SetUp();
    Testing::setDeviceID(*runtime_, kLocal);
  }
  void openTrial() { Testing::openTrial(*runtime_, platform::uptimeSeconds(clock_) + 60); }

  // The fixture's desk with a third Mac whose display stands physically
  // left of the laptop's.
  RoutingConfiguration threeMacDesk() const {
    std::vector<Screen> screens = deskScreens();
    Profile profile = deskProfile();
    const auto laptop = std::find_if(screens.begin(), screens.end(), [](const Screen& s) { return s.device == kPeer; });
    const Frame beside = profile.positions.at(laptop->physicalID);
    const Screen third = testing::makePrimaryScreen(kThirdMac, kThirdMacDisplay, {0, 0, 1280, 800});
    screens.push_back(third);
    profile.positions[third.physicalID] = {beside.x - 1280, beside.y, 1280, 800};
    profile.nativeProjection->screens[third.physicalID] = third;
    std::vector<Peer> peers = deskPeers();
    peers.emplace_back("1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F", "Mini", kThirdMacAddress);
    std::map<std::string, std::string> addresses = deskAddresses();
    addresses[kThirdMac] = kThirdMacAddress;
    auto built = RoutingConfiguration::make(profile, screens, kLocal, peers, addresses);
    EXPECT_TRUE(built) << built.error().message;
    return built ? *built : RoutingConfiguration();
  }
  // That desk configured, both links opened and greeted, and the tap in place.
  void useThreeMacs() {
    runtime_->replace(threeMacDesk());
    openTrial();
    runtime_->tick();
    for (const char* device : {kPeer, kThirdMac}) {
      ASSERT_TRUE(opened_.contains(device)) << device;
      ScriptedRoutingPeer& peer = *opened_.at(device);
      ASSERT_TRUE(testing::spinUntil([&] { return !peer.of(RoutingWireKind::hello).empty(); }));
      peer.send(peerHello(device));
      ASSERT_TRUE(testing::spinUntil([&] { return runtime_->usableLink(device) != nullptr; })) << device;
    }
    Testing::installTap(*runtime_);
  }

  const RoutingConfiguration& config() const { return *Testing::config(*runtime_); }
  const RoutingDisplay& displayOf(const std::string& device) const {
    const auto& displays = config().displays;
    return *std::find_if(displays.begin(), displays.end(), [&](const RoutingDisplay& d) {
      return d.deviceID == device && (device != kLocal || (d.nativeFrame.x == 0 && d.nativeFrame.y == 0));
    });
  }
  std::string uuidOf(const std::string& device) const { return config().screenByID.at(displayOf(device).id).uuid; }
  platform::InputPoint parked() const {
    const Frame home = displayOf(kLocal).nativeFrame;
    return {home.x + home.width / 2, home.y + home.height / 2};
  }

  static platform::TapEvent pointerEvent(uint32_t type, double x, double y, double dx, double dy) {
    platform::TapEvent event;
    event.type = type;
    event.locationX = x;
    event.locationY = y;
    event.mouseDeltaX = dx;
    event.mouseDeltaY = dy;
    return event;
  }
  std::optional<platform::TapEvent> handle(const platform::TapEvent& event) { return Testing::handle(*runtime_, event); }
  // A push while routed: the real cursor stays parked, only the delta counts.
  std::optional<platform::TapEvent> push(double dx, uint32_t type = tap::mouseMoved) {
    return handle(pointerEvent(type, parked().x, parked().y, dx, 0));
  }

  // Off this Mac's left edge at (1, 100) onto the laptop, 3 points past
  // its right edge, then on across the laptop's left edge onto the third
  // Mac, again 3 points in.
  void walkToTheThirdMac() {
    ASSERT_FALSE(handle(pointerEvent(tap::mouseMoved, 1, 100, -4, 0)));
    ASSERT_FALSE(push(-1470));
    settle();
    ScriptedRoutingPeer& laptop = *opened_.at(kPeer);
    ScriptedRoutingPeer& mini = *opened_.at(kThirdMac);
    const auto laptopBegins = laptop.of(RoutingWireKind::begin);
    ASSERT_EQ(laptopBegins.size(), 1u);
    EXPECT_EQ(laptopBegins[0].point, (RoutingWirePoint{1467, 100}));
    const auto ends = laptop.of(RoutingWireKind::end);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].session, laptopBegins[0].session);

    const auto begins = mini.of(RoutingWireKind::begin);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].targetDisplayUUID, uuidOf(kThirdMac));
    EXPECT_EQ(begins[0].point, (RoutingWirePoint{1277, 100}));
    const auto inputs = mini.of(RoutingWireKind::input);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].session, begins[0].session);
    EXPECT_EQ(inputs[0].seq, 1u);  // a session of its own, numbered afresh
    EXPECT_EQ(inputs[0].input->point, begins[0].point);
    ASSERT_TRUE(Testing::outgoing(*runtime_));
    EXPECT_EQ(Testing::outgoing(*runtime_)->session, begins[0].session);

    // The hand-over moved nothing here: the cursor stays parked and hidden,
    // and the way home is still where the pointer first left.
    EXPECT_EQ(Testing::returnPoint(*runtime_), (RoutingNativePoint{1, 100}));
    EXPECT_EQ(pointer(), parked());
    EXPECT_EQ(hiddenCount(), 1);
    EXPECT_EQ(Testing::logicalDisplayID(*runtime_), displayOf(kThirdMac).id);
    const json::Json shown = status();
    EXPECT_EQ(shown["transitions"], 2);
    EXPECT_EQ(shown["lastEdge"]["target"], displayOf(kThirdMac).id);
    EXPECT_EQ(shown["lastEdge"]["edge"], "left");
  }

  // Another application's window grabbed by its title bar at (205, 110),
  // 105 points right of its left edge and 10 below its top, in a trial
  // with window drags whose laptop link is usable.
  ScriptedRoutingPeer& grabbed() {
    configure();
    openTrial();
    openStubWindow();
    Testing::includeWindowDrag(*runtime_);
    ScriptedRoutingPeer& peer = openedLink();
    Testing::installTap(*runtime_);
    EXPECT_FALSE(handle(pointerEvent(tap::leftMouseDown, 205, 110, 0, 0)));
    EXPECT_TRUE(Testing::dragging(*runtime_));
    return peer;
  }
  // Landing points come out of scaled geometry, so they are compared to
  // within a millionth of a point.
  static void expectPointAt(platform::InputPoint point, double x, double y) {
    EXPECT_NEAR(point.x, x, 1e-6);
    EXPECT_NEAR(point.y, y, 1e-6);
  }
  void expectWindowAt(double x, double y) {
    const Frame frame = stubWindowFrame();
    expectPointAt({frame.x, frame.y}, x, y);
    EXPECT_EQ(frame.width, 360);
    EXPECT_EQ(frame.height, 200);
  }
};

TEST_F(RoutingEventTapPeersTest, ComingBackFromAThirdMacLandsWhereThePointerCrosses) {
  ASSERT_NO_FATAL_FAILURE(useThreeMacs());
  ASSERT_NO_FATAL_FAILURE(walkToTheThirdMac());
  ScriptedRoutingPeer& laptop = *opened_.at(kPeer);
  ScriptedRoutingPeer& mini = *opened_.at(kThirdMac);

  // Across the third Mac's right edge: the laptop has the pointer again, in
  // a new session, 1 point inside its left edge; the way home stays.
  EXPECT_FALSE(push(4));
  settle();
  EXPECT_EQ(mini.of(RoutingWireKind::end).size(), 1u);
  const auto begins = laptop.of(RoutingWireKind::begin);
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_NE(begins[1].session, begins[0].session);
  EXPECT_EQ(begins[1].point, (RoutingWirePoint{1, 100}));
  EXPECT_EQ(Testing::returnPoint(*runtime_), (RoutingNativePoint{1, 100}));
  EXPECT_EQ(pointer(), parked());

  // Across the laptop's right edge home: the pointer lands 6 points in,
  // where the movement ends, not at the point it left from.
  const auto back = push(1475);
  ASSERT_TRUE(back);
  settle();
  EXPECT_EQ(laptop.of(RoutingWireKind::end).size(), 2u);
  EXPECT_FALSE(Testing::outgoing(*runtime_));
  EXPECT_FALSE(Testing::returnPoint(*runtime_));
  EXPECT_EQ(hiddenCount(), 0);
  expectPointAt({back->locationX, back->locationY}, 6, 100);
  expectPointAt(pointer(), 6, 100);
  EXPECT_EQ(Testing::logicalDisplayID(*runtime_), displayOf(kLocal).id);
  EXPECT_EQ(status()["transitions"], 4);
}

TEST_F(RoutingEventTapPeersTest, ReturnHomeFromAThirdMacGoesWhereThePointerFirstLeft) {
  ASSERT_NO_FATAL_FAILURE(useThreeMacs());
  ASSERT_NO_FATAL_FAILURE(walkToTheThirdMac());
  platform::TapEvent escape;
  escape.type = tap::keyDown;
  escape.keyCode = 53;
  EXPECT_FALSE(handle(escape));
  settle();
  EXPECT_EQ(opened_.at(kThirdMac)->of(RoutingWireKind::end).size(), 1u);
  EXPECT_EQ(opened_.at(kPeer)->of(RoutingWireKind::end).size(), 1u);  // only the hand-over's
  EXPECT_EQ(pointer(), (platform::InputPoint{1, 100}));
  EXPECT_EQ(hiddenCount(), 0);
}

TEST_F(RoutingEventTapPeersTest, ADraggedWindowStaysWhileThePointerIsOnThePeerAndFollowsItBack) {
  ScriptedRoutingPeer& peer = grabbed();
  EXPECT_FALSE(handle(pointerEvent(tap::leftMouseDragged, 205, 110, -100, 5)));
  expectWindowAt(0, 105);

  // Off the left edge with the button still down: the window stays where it
  // was last placed, and the peer sees plain moves.
  EXPECT_FALSE(handle(pointerEvent(tap::leftMouseDragged, 105, 115, -110, 0)));
  ASSERT_TRUE(Testing::outgoing(*runtime_));
  EXPECT_FALSE(handle(pointerEvent(tap::leftMouseDragged, parked().x, parked().y, -20, 0)));
  settle();
  expectWindowAt(0, 105);
  EXPECT_TRUE(Testing::dragging(*runtime_));
  EXPECT_EQ(status()["windowMoves"], 1);
  const auto inputs = peer.of(RoutingWireKind::input);
  ASSERT_EQ(inputs.size(), 2u);
  for (const auto& input : inputs) EXPECT_EQ(input.input->kind, RoutingWireInputKind::mouseMoved);

  // Back across the edge 5 points in: the window follows again, held where
  // it was grabbed, and the release only ends the drag.
  EXPECT_FALSE(handle(pointerEvent(tap::leftMouseDragged, parked().x, parked().y, 30, 0)));
  settle();
  EXPECT_FALSE(Testing::outgoing(*runtime_));
  expectPointAt(pointer(), 5, 115);
  expectWindowAt(5 - 105, 115 - 10);
  EXPECT_EQ(status()["windowMoves"], 2);
  EXPECT_FALSE(handle(pointerEvent(tap::leftMouseUp, 5, 115, 0, 0)));
  EXPECT_FALSE(Testing::dragging(*runtime_));
}

TEST_F(RoutingEventTapPeersTest, AReleaseOverThePeerEndsTheDragAndReachesNeitherMac) {
  ScriptedRoutingPeer& peer = grabbed();
  EXPECT_FALSE(handle(pointerEvent(tap::leftMouseDragged, 205, 110, -210, 0)));
  ASSERT_TRUE(Testing::outgoing(*runtime_));
  EXPECT_FALSE(handle(pointerEvent(tap::leftMouseUp, parked().x, parked().y, 0, 0)));
  settle();
  EXPECT_FALSE(Testing::dragging(*runtime_));
  EXPECT_TRUE(Testing::outgoing(*runtime_));  // the session goes on
  for (const auto& input : peer.of(RoutingWireKind::input)) {
    EXPECT_EQ(input.input->kind, RoutingWireInputKind::mouseMoved);
  }

  // Coming back the pointer moves alone: the window never left its place.
  const auto back = push(20);
  ASSERT_TRUE(back);
  EXPECT_FALSE(Testing::outgoing(*runtime_));
  expectWindowAt(100, 100);
  EXPECT_EQ(status()["windowMoves"], 0);
}

}  // namespace
}  // namespace tw
