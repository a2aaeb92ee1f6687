// The event tap's answers: the injector's own events, crossings onto the
// peer and back, refused crossings, walls, withheld keys, Escape, forwarded
// input and the cancel of an incoming session.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/runtime/clock/uptime_seconds.hpp"
#include "routing/native/routing_native_injector.hpp"
#include "routing/runtime/testing_routing_runtime.hpp"

namespace tw {
namespace {

namespace tap = platform::tap_event;
using testing::ScriptedRoutingPeer;

class RoutingEventTapTest : public testing::RoutingRuntimeTest {
 protected:
  void SetUp() override {
    RoutingRuntimeTest::SetUp();
    configure();
    Testing::openTrial(*runtime_, platform::uptimeSeconds(clock_) + 60);
  }

  const RoutingConfiguration& config() const { return *Testing::config(*runtime_); }
  // This Mac's display at the native origin, and the rightmost one.
  const RoutingDisplay& mainDisplay() const {
    const auto& displays = config().displays;
    return *std::find_if(displays.begin(), displays.end(), [](const RoutingDisplay& d) {
      return d.deviceID == kLocal && d.nativeFrame.x == 0 && d.nativeFrame.y == 0;
    });
  }
  const RoutingDisplay& rightmostDisplay() const {
    const RoutingDisplay* found = nullptr;
    for (const RoutingDisplay& d : config().displays) {
      if (d.deviceID == kLocal && (!found || d.nativeFrame.maxX() > found->nativeFrame.maxX())) found = &d;
    }
    return *found;
  }
  const RoutingDisplay& peerDisplay() const {
    const auto& displays = config().displays;
    return *std::find_if(displays.begin(), displays.end(), [](const RoutingDisplay& d) { return d.deviceID == kPeer; });
  }

  static platform::TapEvent pointerEvent(double x, double y, double dx, double dy) {
    platform::TapEvent event;
    event.type = tap::mouseMoved;
    event.locationX = x;
    event.locationY = y;
    event.mouseDeltaX = dx;
    event.mouseDeltaY = dy;
    return event;
  }
  static platform::TapEvent keyEvent(uint32_t type, int64_t code) {
    platform::TapEvent event;
    event.type = type;
    event.keyCode = code;
    event.locationX = 10;
    event.locationY = 10;
    return event;
  }
  std::optional<platform::TapEvent> handle(const platform::TapEvent& event) { return Testing::handle(*runtime_, event); }

  // The peer's link usable, the tap in place, and the pointer pushed off
  // the main display's left edge onto the peer.
  ScriptedRoutingPeer& crossed() {
    ScriptedRoutingPeer& peer = openedLink();
    peer.pongs = true;
    Testing::installTap(*runtime_);
    EXPECT_FALSE(handle(pointerEvent(1, 100, -4, 0)));
    EXPECT_TRUE(Testing::outgoing(*runtime_));
    settle();
    return peer;
  }
};

TEST_F(RoutingEventTapTest, TheInjectorsOwnEventsPassUncounted) {
  Testing::installTap(*runtime_);
  platform::TapEvent tagged = pointerEvent(1, 100, -4, 0);
  tagged.userData = RoutingNativeInjector::eventTag;
  const auto answer = handle(tagged);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->locationX, 1);
  EXPECT_EQ(status()["observedInputs"], 0);
  EXPECT_EQ(status()["motionEvents"], 0);
}

TEST_F(RoutingEventTapTest, ThePointerCrossesOntoThePeerAndComesBack) {
  ScriptedRoutingPeer& peer = crossed();
  const Frame home = mainDisplay().nativeFrame;
  const auto begins = peer.of(RoutingWireKind::begin);
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(begins[0].targetDisplayUUID, config().screenByID.at(peerDisplay().id).uuid);
  const RoutingWirePoint landing = *begins[0].point;
  EXPECT_TRUE(Testing::cursorHidden(*runtime_));
  EXPECT_EQ(hiddenCount(), 1);
  EXPECT_EQ(pointer(), (platform::InputPoint{home.x + home.width / 2, home.y + home.height / 2}));  // parked
  EXPECT_EQ(Testing::returnPoint(*runtime_), (RoutingNativePoint{1, 100}));
  EXPECT_EQ(Testing::logicalDisplayID(*runtime_), peerDisplay().id);

  // Keys and a scroll follow the pointer; every input carries the next number.
  EXPECT_FALSE(handle(keyEvent(tap::keyDown, 0)));
  EXPECT_FALSE(handle(keyEvent(tap::keyUp, 0)));
  platform::TapEvent scroll;
  scroll.type = tap::scrollWheel;
  scroll.scrollPointDelta1 = -3;
  scroll.scrollPointDelta2 = 7;
  EXPECT_FALSE(handle(scroll));
  settle();
  const auto inputs = peer.of(RoutingWireKind::input);
  ASSERT_EQ(inputs.size(), 4u);
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(inputs[i].session, begins[0].session);
    EXPECT_EQ(inputs[i].seq, i + 1);
  }
  EXPECT_EQ(inputs[0].input->kind, RoutingWireInputKind::mouseMoved);
  EXPECT_EQ(inputs[0].input->point, landing);
  EXPECT_EQ(inputs[1].input->kind, RoutingWireInputKind::keyDown);
  EXPECT_EQ(inputs[1].input->keyCode, 0);
  EXPECT_EQ(inputs[2].input->kind, RoutingWireInputKind::keyUp);
  EXPECT_EQ(inputs[3].input->kind, RoutingWireInputKind::scroll);
  EXPECT_EQ(inputs[3].input->scrollX, 7);
  EXPECT_EQ(inputs[3].input->scrollY, -3);
  EXPECT_EQ(inputs[3].input->point, landing);

  const json::Json sending = status();
  EXPECT_EQ(sending["sending"], true);
  EXPECT_EQ(sending["transitions"], 1);
  EXPECT_EQ(sending["lastEdge"]["decision"], "transition");
  EXPECT_EQ(sending["lastEdge"]["target"], peerDisplay().id);
  EXPECT_EQ(sending["lastEdge"]["edge"], "left");

  // Back across the edge: the session ends, the cursor shows, and the event
  // passes at the landing point on this Mac.
  const auto back = handle(pointerEvent(home.x + home.width / 2, home.y + home.height / 2, 8, 0));
  ASSERT_TRUE(back);
  settle();
  EXPECT_EQ(peer.of(RoutingWireKind::end).size(), 1u);
  EXPECT_FALSE(Testing::outgoing(*runtime_));
  EXPECT_FALSE(Testing::cursorHidden(*runtime_));
  EXPECT_EQ(hiddenCount(), 0);
  EXPECT_EQ(Testing::logicalDisplayID(*runtime_), mainDisplay().id);
  EXPECT_EQ(pointer(), (platform::InputPoint{back->locationX, back->locationY}));
  EXPECT_GE(back->locationX, home.x);
  EXPECT_LT(back->locationX, home.x + 8);
  EXPECT_EQ(status()["transitions"], 2);
}

TEST_F(RoutingEventTapTest, RefusedCrossingsHoldThePointerOnItsDisplay) {
  const struct {
    const char* name;
    const char* decision;
    bool holdKey;
    uint64_t modifiers;
    bool unavailable;
    bool link;
  } cases[] = {
      {"a key held", "inputOwnedBySource", true, 0, false, true},
      {"shift held", "inputOwnedBySource", false, 0x20000, false, true},
      {"the peer unavailable", "targetUnavailable", true, 0, true, false},
      {"no usable link", "peerNotReady", false, 0, false, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    runtime_->replace(std::nullopt);
    RoutingConfiguration configured = desk();
    if (row.unavailable) configured.unavailableDeviceIDs.insert(kPeer);
    Testing::setDeviceID(*runtime_, kLocal);
    runtime_->replace(configured);
    Testing::openTrial(*runtime_, platform::uptimeSeconds(clock_) + 60);
    if (row.link) openedLink();
    Testing::installTap(*runtime_);
    if (row.holdKey) Testing::holdKey(*runtime_);
    Testing::holdModifiers(*runtime_, row.modifiers);

    const auto answer = handle(pointerEvent(1, 100, -4, 0));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->locationX, 0.5);  // half a point inside the left edge
    EXPECT_EQ(answer->locationY, 100);
    EXPECT_FALSE(Testing::outgoing(*runtime_));
    EXPECT_EQ(status()["lastEdge"]["decision"], row.decision);
    EXPECT_EQ(status()["transitions"], 0);
  }
}

TEST_F(RoutingEventTapTest, WallsHoldThePointerAndFreeMotionPassesUnchanged) {
  Testing::installTap(*runtime_);
  const Frame right = rightmostDisplay().nativeFrame;
  const double y = right.y + right.height / 2;
  const auto held = handle(pointerEvent(right.maxX() - 1, y, 4, 0));
  ASSERT_TRUE(held);
  EXPECT_EQ(held->locationX, right.maxX() - 0.5);
  EXPECT_EQ(status()["lastEdge"]["decision"], "noPhysicalNeighbor");
  EXPECT_EQ(status()["blockedMotions"], 1);

  // The real cursor inside the logical display: the event passes as it is.
  const auto free = handle(pointerEvent(right.x + 20, y + 3, -2, 3));
  ASSERT_TRUE(free);
  EXPECT_EQ(free->locationX, right.x + 20);
  EXPECT_EQ(free->locationY, y + 3);
  EXPECT_EQ(Testing::logicalPoint(*runtime_), (RoutingNativePoint{right.x + 20, y + 3}));
  EXPECT_EQ(status()["lastMotion"]["decision"], "unchanged");
}

TEST_F(RoutingEventTapTest, EscapeEndsRoutingAndOtherwisePasses) {
  Testing::installTap(*runtime_);
  EXPECT_TRUE(handle(keyEvent(tap::keyDown, 53)));  // input here: an ordinary key
  EXPECT_TRUE(handle(keyEvent(tap::keyUp, 53)));

  ScriptedRoutingPeer& peer = crossed();
  EXPECT_FALSE(handle(keyEvent(tap::keyDown, 53)));
  settle();
  EXPECT_FALSE(Testing::hasTap(*runtime_));
  EXPECT_EQ(Testing::trialDeadline(*runtime_), 0);
  EXPECT_FALSE(Testing::outgoing(*runtime_));
  EXPECT_EQ(pointer(), (platform::InputPoint{1, 100}));  // home
  EXPECT_EQ(peer.of(RoutingWireKind::end).size(), 1u);
  for (const auto& input : peer.of(RoutingWireKind::input)) EXPECT_NE(input.input->kind, RoutingWireInputKind::keyDown);
}

TEST_F(RoutingEventTapTest, AKeyPressedWhileRoutedHasItsReleaseWithheldAfterward) {
  crossed();
  EXPECT_FALSE(handle(keyEvent(tap::keyDown, 4)));
  // The held key keeps the pointer on the peer's side...
  const Frame home = mainDisplay().nativeFrame;
  EXPECT_FALSE(handle(pointerEvent(home.x + home.width / 2, home.y + home.height / 2, 8, 0)));
  EXPECT_EQ(status()["lastEdge"]["decision"], "inputOwnedBySource");
  // ...until the session ends otherwise, as when the link goes silent.
  runtime_->endOutgoing(true);
  EXPECT_EQ(Testing::swallowedKeys(*runtime_), (std::set<uint16_t>{4}));
  EXPECT_FALSE(handle(keyEvent(tap::keyUp, 4)));
  EXPECT_TRUE(Testing::swallowedKeys(*runtime_).empty());
  EXPECT_TRUE(handle(keyEvent(tap::keyDown, 4)));
}

TEST_F(RoutingEventTapTest, AButtonPressedWhileRoutedDragsHereAsAMoveAndItsReleaseIsWithheld) {
  crossed();
  platform::TapEvent press = pointerEvent(50, 50, 0, 0);
  press.type = tap::leftMouseDown;
  EXPECT_FALSE(handle(press));
  runtime_->endOutgoing(true);  // the session ends otherwise, as when the link goes silent

  // This Mac never saw the press: its drag goes on as a move.
  platform::TapEvent dragged = pointerEvent(1, 100, 3, 0);
  dragged.type = tap::leftMouseDragged;
  const auto passed = handle(dragged);
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->type, tap::mouseMoved);
  platform::TapEvent release = pointerEvent(1, 100, 0, 0);
  release.type = tap::leftMouseUp;
  EXPECT_FALSE(handle(release));
  EXPECT_TRUE(handle(press));
}

TEST_F(RoutingEventTapTest, AFailedForwardEndsTheSessionWithReturnHome) {
  Testing::installTap(*runtime_);
  Testing::beginOutgoing(*runtime_, "a link gone", kSession, {1, 100});
  EXPECT_FALSE(handle(keyEvent(tap::keyDown, 1)));  // still withheld
  EXPECT_FALSE(Testing::outgoing(*runtime_));
  EXPECT_EQ(Testing::lastFault(*runtime_), "입력 공유 연결이 없습니다.");
  EXPECT_EQ(pointer(), (platform::InputPoint{1, 100}));
  EXPECT_FALSE(Testing::cursorHidden(*runtime_));
}

TEST_F(RoutingEventTapTest, LocalInputCancelsAnIncomingSession) {
  Testing::installTap(*runtime_);
  ScriptedRoutingPeer& peer = acceptedLink();
  const Frame home = mainDisplay().nativeFrame;
  RoutingWireMessage begin{RoutingWireKind::begin};
  begin.session = kSession;
  begin.targetDisplayUUID = config().screenByID.at(mainDisplay().id).uuid;
  begin.point = RoutingWirePoint{home.x + 10, home.y + 10};
  peer.send(begin);
  ASSERT_TRUE(testing::spinUntil([&] { return Testing::receiving(*runtime_) || peer.closed; }));
  ASSERT_TRUE(Testing::receiving(*runtime_));

  EXPECT_TRUE(handle(keyEvent(tap::keyDown, 2)));  // handled as usual afterwards
  EXPECT_FALSE(Testing::receiving(*runtime_));
  ASSERT_TRUE(testing::spinUntil([&] { return !peer.of(RoutingWireKind::cancel).empty(); }));
  EXPECT_EQ(peer.of(RoutingWireKind::cancel).front().session, kSession);
  EXPECT_TRUE(Testing::holdsKey(*runtime_));
}

TEST_F(RoutingEventTapTest, AWindowDragTrialTakesATitleBarPressAndItsRelease) {
  openStubWindow();
  Testing::includeWindowDrag(*runtime_);
  Testing::installTap(*runtime_);
  platform::TapEvent press = pointerEvent(205, 110, 0, 0);
  press.type = tap::leftMouseDown;
  EXPECT_FALSE(handle(press));
  ASSERT_TRUE(Testing::dragging(*runtime_));

  platform::TapEvent dragged = pointerEvent(205, 110, 10, 5);
  dragged.type = tap::leftMouseDragged;
  EXPECT_FALSE(handle(dragged));  // the window follows instead
  EXPECT_EQ(status()["windowMoves"], 1);
  EXPECT_EQ(pointer(), (platform::InputPoint{215, 115}));

  platform::TapEvent release = pointerEvent(215, 115, 0, 0);
  release.type = tap::leftMouseUp;
  EXPECT_FALSE(handle(release));
  EXPECT_FALSE(Testing::dragging(*runtime_));
  press.locationX = 215;
  EXPECT_TRUE(handle(press));  // a press elsewhere goes on as usual
}

TEST_F(RoutingEventTapTest, TheTickInstallsTheTapWhichAnswersThroughItsSource) {
  taps_.refuse = true;
  openedLink();
  runtime_->tick();
  EXPECT_FALSE(Testing::hasTap(*runtime_));
  EXPECT_EQ(Testing::lastFault(*runtime_), "입력 공유 권한을 확인해 주세요.");

  taps_.refuse = false;
  taps_.flags = 0x20000 | 0x10000;  // shift, and caps lock, which holds nothing
  runtime_->tick();  // tries again
  ASSERT_TRUE(Testing::hasTap(*runtime_));
  EXPECT_FALSE(Testing::lastFault(*runtime_));
  EXPECT_EQ(taps_.lastMask, 0xE401CFEu);
  EXPECT_EQ(status()["active"], true);
  testing::ScriptedEventTaps::Tap& tap = *taps_.made.back();
  EXPECT_EQ(tap.enabled, 1);

  // Shift was down when the tap came: the crossing is refused, and the
  // event passes through the source, held half a point inside the edge.
  tap.deliver(pointerEvent(1, 100, -4, 0));
  ASSERT_TRUE(testing::spinUntil([&] { return !tap.answers.empty(); }));
  EXPECT_EQ(tap.answers, (std::vector<bool>{false}));
  ASSERT_EQ(tap.changed.size(), 1u);
  EXPECT_EQ(tap.changed[0].locationX, 0.5);
  EXPECT_EQ(tap.changed[0].locationY, 100);
  EXPECT_EQ(status()["lastEdge"]["decision"], "inputOwnedBySource");

  // Shift released: the next push crosses, and the event is dropped.
  platform::TapEvent released = keyEvent(tap::flagsChanged, 56);
  released.flags = 0;
  tap.deliver(released);
  tap.deliver(pointerEvent(1, 100, -4, 0));
  ASSERT_TRUE(testing::spinUntil([&] { return tap.answers.size() == 3; }));
  EXPECT_EQ(tap.answers, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(tap.changed.size(), 1u) << "the flags change passed as it came";
  EXPECT_TRUE(Testing::outgoing(*runtime_));

  // The system disabled the tap: the session ends and the tap is on again.
  platform::TapEvent disabled;
  disabled.type = platform::kTapDisabledByTimeout;
  tap.deliver(disabled);
  ASSERT_TRUE(testing::spinUntil([&] { return tap.answers.size() == 4; }));
  EXPECT_FALSE(Testing::outgoing(*runtime_));
  EXPECT_EQ(tap.enabled, 2);
  EXPECT_EQ(pointer(), (platform::InputPoint{0.5, 100}));  // where the refused push held it

  runtime_->stopInput();
  EXPECT_FALSE(Testing::hasTap(*runtime_));
}

TEST_F(RoutingEventTapTest, ButtonsAndKeysDownWhenTheTapComesKeepThePointerHere) {
  ScriptedRoutingPeer& peer = openedLink();
  peer.pongs = true;
  const struct {
    const char* name;
    std::set<int> buttons;
    std::set<int> keys;
    const char* decision;
  } cases[] = {
      {"nothing held", {}, {}, "transition"},
      {"the left button", {0}, {}, "inputOwnedBySource"},
      {"button 4", {4}, {}, "inputOwnedBySource"},
      {"button 5, never asked for", {5}, {}, "transition"},
      {"a letter", {}, {0}, "inputOwnedBySource"},
      {"the up arrow", {}, {126}, "inputOwnedBySource"},
      {"modifier keys alone, held as flags", {}, {54, 56, 59, 63}, "transition"},
      {"key 127, never asked for", {}, {127}, "transition"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    runtime_->stopInput();
    taps_.buttons = row.buttons;
    taps_.keys = row.keys;
    runtime_->tick();
    ASSERT_TRUE(Testing::hasTap(*runtime_));
    (void)handle(pointerEvent(1, 100, -4, 0));
    EXPECT_EQ(status()["lastEdge"]["decision"], row.decision);
    EXPECT_EQ(Testing::outgoing(*runtime_).has_value(), std::string(row.decision) == "transition");
  }
  runtime_->stopInput();
}

}  // namespace
}  // namespace tw
