// What the runtime does with each message from a peer: hellos, the incoming
// session's begin, input and pings, the ends of sessions, errors and status
// requests, and the refusal that ends a link.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

#include "platform/mac/apps/workspace.hpp"
#include "platform/sim/apps/sim_accessibility.hpp"
#include "routing/runtime/testing_routing_runtime.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedRoutingPeer;

constexpr const char* kArrangementDiffers = "Mac 사이의 저장된 배치가 아직 일치하지 않습니다.";
constexpr const char* kCannotBegin = "이 Mac에서 입력 공유를 시작할 수 없습니다.";
constexpr const char* kOutOfSequence = "입력 공유 순서가 일치하지 않습니다.";

class RoutingRuntimeMessagesTest : public testing::RoutingRuntimeTest {
 protected:
  void SetUp() override {
    RoutingRuntimeTest::SetUp();
    configure();
    Testing::installTap(*runtime_);
  }

  // The first of this Mac's displays by configuration order.
  std::pair<std::string, Frame> target() const {
    for (const RoutingDisplay& display : Testing::config(*runtime_)->displays) {
      if (display.deviceID == kLocal) return {Testing::config(*runtime_)->screenByID.at(display.id).uuid, display.nativeFrame};
    }
    return {};
  }
  // Another application's window, dragged by its title bar as the tap
  // drags one for the user.
  void dragWindow(DeskRoutingRuntime& runtime) {
    openStubWindow();
    auto drag = RoutingNativeWindowDrag::acquire(windowDragSystem(), {195, 110});
    ASSERT_TRUE(drag && *drag) << (drag ? "no window there" : drag.error().message);
    Testing::setDrag(runtime, std::move(**drag));
  }

  static RoutingWireMessage begin(const std::string& uuid, RoutingWirePoint point) {
    RoutingWireMessage message{RoutingWireKind::begin};
    message.session = kSession;
    message.targetDisplayUUID = uuid;
    message.point = point;
    return message;
  }
  static RoutingWireMessage input(uint64_t seq, RoutingWirePoint point) {
    RoutingWireMessage message{RoutingWireKind::input};
    message.session = kSession;
    message.seq = seq;
    message.input = RoutingWireInput{RoutingWireInputKind::mouseMoved, point};
    return message;
  }
  static RoutingWireMessage withSession(RoutingWireKind kind, std::optional<std::string> session = kSession) {
    RoutingWireMessage message{kind};
    message.session = std::move(session);
    return message;
  }

  // Sends `message` and waits for the runtime's answer: an error and the
  // close, or the acknowledgement of a begin.
  void expectRefused(ScriptedRoutingPeer& peer, const RoutingWireMessage& message, const std::string& text) {
    peer.send(message);
    ASSERT_TRUE(testing::spinUntil([&] { return peer.closed; }));
    const auto errors = peer.of(RoutingWireKind::error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front().error, text);
    EXPECT_FALSE(errors.front().session);
    EXPECT_FALSE(Testing::link(*runtime_, acceptedID_));
  }
  // A session begun on the accepted link at the target's centre.
  void begun(ScriptedRoutingPeer& peer) {
    const auto [uuid, frame] = target();
    const size_t acks = peer.of(RoutingWireKind::ack).size();
    peer.send(begin(uuid, {frame.midX(), frame.midY()}));
    ASSERT_TRUE(testing::spinUntil([&] { return peer.of(RoutingWireKind::ack).size() > acks || peer.closed; }));
    ASSERT_FALSE(peer.closed) << peer.of(RoutingWireKind::error).front().error.value_or("");
    ASSERT_TRUE(Testing::receiving(*runtime_));
  }
};

TEST_F(RoutingRuntimeMessagesTest, AHelloListingTheDisplaysInAnotherOrderIsRefused) {
  auto& peer = acceptedLink(kPeer, false);
  auto hello = peerHello();
  ASSERT_GE(hello.hello->displays.size(), 2u);
  std::reverse(hello.hello->displays.begin(), hello.hello->displays.end());
  expectRefused(peer, hello, kArrangementDiffers);
}

TEST_F(RoutingRuntimeMessagesTest, AnAcceptedLinkTakesTheHelloOfAnyPeerButThisMac) {
  acceptedLink(kPeer);
  EXPECT_TRUE(greeted(acceptedID_));
  const struct {
    const char* name;
    std::function<void(RoutingWireMessage&)> change;
  } refused[] = {
      {"this Mac itself", [](RoutingWireMessage& m) { m.hello->deviceID = kLocal; }},
      {"a Mac that is no peer", [](RoutingWireMessage& m) { m.hello->deviceID = "elsewhere"; }},
      {"another digest", [](RoutingWireMessage& m) { m.hello->configDigest = std::string(64, 'e'); }},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(row.name);
    auto& peer = acceptedLink(kPeer, false);
    auto hello = peerHello();
    row.change(hello);
    expectRefused(peer, hello, kArrangementDiffers);
  }
  // Unconfigured, no hello is taken.
  runtime_->replace(std::nullopt);
  auto& peer = acceptedLink(kPeer, false);
  auto hello = peerHello();
  hello.hello->configDigest = desk().configDigest;
  expectRefused(peer, hello, kArrangementDiffers);
}

TEST_F(RoutingRuntimeMessagesTest, ABeginThisMacCannotTakeIsRefused) {
  const struct {
    const char* name;
    std::function<void(DeskRoutingRuntime&)> stage;
  } cases[] = {
      {"a key held here", [](DeskRoutingRuntime& r) { Testing::holdKey(r); }},
      {"a button held here", [](DeskRoutingRuntime& r) { Testing::holdButton(r); }},
      {"sending to another Mac", [this](DeskRoutingRuntime& r) { Testing::beginOutgoing(r, acceptedID_, "S", {1, 1}); }},
      {"no tap of this Mac", [](DeskRoutingRuntime& r) { r.stopInput(); }},
      {"a window dragged here", [this](DeskRoutingRuntime& r) { dragWindow(r); }},
      {"suspended", [](DeskRoutingRuntime& r) { Testing::suspend(r, true); }},
  };
  const auto [uuid, frame] = target();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Testing::suspend(*runtime_, false);
    Testing::installTap(*runtime_);
    auto& peer = acceptedLink();
    row.stage(*runtime_);
    expectRefused(peer, begin(uuid, {frame.midX(), frame.midY()}), kCannotBegin);
    EXPECT_FALSE(Testing::receiving(*runtime_));
    runtime_->stopInput();
  }
}

TEST_F(RoutingRuntimeMessagesTest, ABeginMayLandOnTheLeftAndTopEdgesOnly) {
  const auto [uuid, frame] = target();
  for (const RoutingWirePoint point : {RoutingWirePoint{frame.maxX(), frame.midY()}, RoutingWirePoint{frame.midX(), frame.maxY()}}) {
    SCOPED_TRACE(::testing::PrintToString(point.x) + "," + ::testing::PrintToString(point.y));
    auto& peer = acceptedLink();
    expectRefused(peer, begin(uuid, point), kCannotBegin);
  }
  auto& other = acceptedLink();
  expectRefused(other, begin("no such display", {frame.x, frame.y}), kCannotBegin);

  auto& peer = acceptedLink();
  peer.send(begin(uuid, {frame.x, frame.y}));
  ASSERT_TRUE(testing::spinUntil([&] { return !peer.of(RoutingWireKind::ack).empty() || peer.closed; }));
  ASSERT_FALSE(peer.closed);
  const RoutingWireMessage ack = peer.of(RoutingWireKind::ack).front();
  EXPECT_EQ(ack, withSession(RoutingWireKind::ack));
  // The pointer went there before the acknowledgement.
  EXPECT_TRUE(testing::spinUntil([&] { return pointer() == platform::InputPoint{frame.x, frame.y}; }));
  EXPECT_EQ(status()["receiving"], true);
}

TEST_F(RoutingRuntimeMessagesTest, InputIsInjectedInSequenceAndAWrongNumberEndsTheLink) {
  const auto [uuid, frame] = target();
  const RoutingWirePoint to{frame.x + 10, frame.y + 20};
  for (const uint64_t wrong : {uint64_t{1}, uint64_t{3}}) {
    SCOPED_TRACE(wrong == 1 ? "repeated" : "a gap");
    auto& peer = acceptedLink();
    begun(peer);
    peer.send(input(1, to));
    ASSERT_TRUE(testing::spinUntil([&] { return Testing::receivedCount(*runtime_) > 0 && Testing::incomingSeq(*runtime_) == 1; }));
    EXPECT_TRUE(testing::spinUntil([&] { return pointer() == platform::InputPoint{to.x, to.y}; }));
    expectRefused(peer, input(wrong, to), kOutOfSequence);
    EXPECT_FALSE(Testing::receiving(*runtime_));
  }
  // Input with no session at all.
  auto& peer = acceptedLink();
  expectRefused(peer, input(1, to), kOutOfSequence);
}

TEST_F(RoutingRuntimeMessagesTest, OnlyAPingOfTheSessionKeepsTheInjectorAlive) {
  for (const bool ofSession : {true, false}) {
    SCOPED_TRACE(ofSession ? "with the session" : "without a session");
    auto& peer = acceptedLink();
    begun(peer);
    const size_t pongs = peer.of(RoutingWireKind::pong).size();
    advance(1000ms);
    peer.send(withSession(RoutingWireKind::ping, ofSession ? std::optional<std::string>(kSession) : std::nullopt));
    ASSERT_TRUE(testing::spinUntil([&] { return peer.of(RoutingWireKind::pong).size() > pongs; }));
    settle();
    const auto answered = peer.of(RoutingWireKind::pong);
    // The connection answers every ping itself; the session's pong comes
    // from the runtime.
    ASSERT_EQ(answered.size(), pongs + (ofSession ? 2 : 1));
    EXPECT_EQ(answered.back().session, ofSession ? std::optional<std::string>(kSession) : std::nullopt);
    advance(1000ms);
    Testing::injector(*runtime_)->checkExpiry();
    EXPECT_EQ(Testing::injector(*runtime_)->ended(), !ofSession);
    // Without a tap the tick leaves input alone, but ends an expired session.
    Testing::removeTap(*runtime_);
    runtime_->tick();
    EXPECT_EQ(Testing::receiving(*runtime_), ofSession);
    runtime_->stopInput();
    Testing::installTap(*runtime_);
  }
}

TEST_F(RoutingRuntimeMessagesTest, AnEndWithoutSessionEndsBothSessionsOfItsLink) {
  auto& peer = acceptedLink();
  begun(peer);
  Testing::beginOutgoing(*runtime_, acceptedID_, "OTHER", {1, 1});
  peer.send(withSession(RoutingWireKind::end, "UNRELATED"));  // another session: nothing ends
  settle();
  EXPECT_TRUE(Testing::receiving(*runtime_));
  EXPECT_TRUE(Testing::outgoing(*runtime_));
  peer.send(withSession(RoutingWireKind::end, std::nullopt));
  ASSERT_TRUE(testing::spinUntil([&] { return !Testing::receiving(*runtime_); }));
  EXPECT_FALSE(Testing::outgoing(*runtime_));
  EXPECT_FALSE(peer.closed);

  for (const RoutingWireKind kind : {RoutingWireKind::reset, RoutingWireKind::cancel}) {
    Testing::installTap(*runtime_);
    begun(peer);
    peer.send(withSession(kind));
    ASSERT_TRUE(testing::spinUntil([&] { return !Testing::receiving(*runtime_); }));
  }
}

TEST_F(RoutingRuntimeMessagesTest, AnErrorFromThePeerEndsTheOutgoingSessionAndKeepsTheLink) {
  auto& peer = acceptedLink();
  Testing::beginOutgoing(*runtime_, acceptedID_, kSession, {20, 30});
  RoutingWireMessage error{RoutingWireKind::error};
  error.error = "아무 말";
  peer.send(error);
  ASSERT_TRUE(testing::spinUntil([&] { return !Testing::outgoing(*runtime_); }));
  EXPECT_EQ(Testing::lastFault(*runtime_), "다른 Mac에서 입력 공유를 시작하지 못했습니다.");
  EXPECT_EQ(pointer(), (platform::InputPoint{20, 30}));
  settle();
  EXPECT_FALSE(peer.closed);
  EXPECT_TRUE(Testing::link(*runtime_, acceptedID_));
}

TEST_F(RoutingRuntimeMessagesTest, AStatusRequestIsAnsweredBeforeAnyHello) {
  auto& peer = acceptedLink(kPeer, false);
  RoutingWireMessage request{RoutingWireKind::status};
  request.requestID = "B2C3D4E5-F6A7-4B8C-9D0E-1F2A3B4C5D6E";
  peer.send(request);
  ASSERT_TRUE(testing::spinUntil([&] { return !peer.of(RoutingWireKind::status).empty(); }));
  const RoutingWireMessage reply = peer.of(RoutingWireKind::status).front();
  EXPECT_EQ(reply.requestID, request.requestID);
  ASSERT_TRUE(reply.status);
  EXPECT_EQ(json::Json::parse(*reply.status)["deviceID"], kLocal);
  EXPECT_FALSE(reply.session);
  EXPECT_FALSE(peer.closed);
}

}  // namespace
}  // namespace tw
