// The runtime's links and sessions: opening links, when a peer is usable,
// the tick's checks, the outgoing session's answers, and the configuration
// taken from the central model.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "platform/mac/services/tool.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "routing/runtime/testing_routing_runtime.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedRoutingPeer;

constexpr const char* kVerifying = "배치를 저장했습니다. 입력 공유를 검증하고 있습니다.";
constexpr const char* kPreparing = "다른 Mac의 입력 공유 연결을 준비하고 있습니다.";
constexpr const char* kLinkSilent = "입력 공유 연결이 응답하지 않아 이 Mac으로 돌아왔습니다.";
constexpr const char* kLinkLost = "입력 공유 연결이 끊겨 이 Mac으로 돌아왔습니다.";

class RoutingRuntimeLinksTest : public testing::RoutingRuntimeTest {
 protected:
  // Ticks every 0.4 s until `seconds` have passed.
  void tickFor(double seconds) {
    for (double passed = 0; passed + 1e-9 < seconds; passed += DeskRoutingRuntime::tickSeconds) {
      advance(400ms);
      runtime_->tick();
      settle();
    }
  }
  // An outgoing session on the opened link, the pointer parked elsewhere.
  void beginOutgoing(ScriptedRoutingPeer&) {
    ASSERT_EQ(poster_->warpCursor({5, 5}), 0);
    Testing::beginOutgoing(*runtime_, openedID_, kSession, {200, 300});
    ASSERT_EQ(hiddenCount(), 1);
  }
  // Whether the session ended by sending the pointer home.
  void expectReturnedHome(ScriptedRoutingPeer& peer) {
    EXPECT_FALSE(Testing::outgoing(*runtime_));
    EXPECT_EQ(pointer(), (platform::InputPoint{200, 300}));
    EXPECT_EQ(hiddenCount(), 0);
    EXPECT_FALSE(Testing::cursorHidden(*runtime_));
    EXPECT_FALSE(Testing::returnPoint(*runtime_));
    EXPECT_EQ(Testing::logicalPoint(*runtime_), (RoutingNativePoint{200, 300}));
    EXPECT_TRUE(Testing::logicalDisplayID(*runtime_));
    if (!peer.closed) {
      EXPECT_TRUE(testing::spinUntil([&] { return !peer.of(RoutingWireKind::end).empty(); }));
      EXPECT_EQ(peer.of(RoutingWireKind::end).back().session, kSession);
    }
  }
};

TEST_F(RoutingRuntimeLinksTest, OpensALinkToEveryPeerAndRetriesAFailedOneOnlyAfterThreeSeconds) {
  configure();
  refuseConnects_ = true;
  runtime_->tick();
  const auto applications = platform::macPath("/Applications");
  ASSERT_TRUE(applications);
  EXPECT_EQ(connects_, (std::vector<Connect>{{kPeerAddress, *applications + "/Tarnwick.app/Contents/MacOS/Tarnwick", kPeer}}));
  EXPECT_EQ(states_.back(), (State{false, kVerifying}));  // nothing shown of the failure

  tickFor(2.8);
  EXPECT_EQ(connects_.size(), 1u);
  tickFor(0.4);  // 3.2 s after the failure
  EXPECT_EQ(connects_.size(), 2u);
  tickFor(0.4);
  EXPECT_EQ(connects_.size(), 2u);

  refuseConnects_ = false;
  tickFor(2.8);
  ASSERT_EQ(connects_.size(), 3u);
  ASSERT_TRUE(opened_.count(kPeer));
  EXPECT_TRUE(testing::spinUntil([&] { return !opened_[kPeer]->of(RoutingWireKind::hello).empty(); }));
  const RoutingWireHello hello = *opened_[kPeer]->of(RoutingWireKind::hello).front().hello;
  EXPECT_EQ(hello.deviceID, kLocal);
  EXPECT_EQ(hello.configDigest, desk().configDigest);
  EXPECT_EQ(hello.displays, helloDisplays(desk()));
  EXPECT_EQ(hello.permissions, (RoutingWirePermissions{true, true, true}));
  tickFor(4);
  EXPECT_EQ(connects_.size(), 3u);  // one link per peer
}

TEST_F(RoutingRuntimeLinksTest, OnlyALinkThisMacOpenedMakesItsPeerUsable) {
  configure();
  Testing::openTrial(*runtime_, 60);
  acceptedLink();
  ASSERT_TRUE(greeted(acceptedID_));  // the hello is taken...
  runtime_->publish();
  EXPECT_EQ(status()["readyPeers"], json::Json::array());  // ...but never makes the peer ready
  EXPECT_FALSE(runtime_->usableLink(kPeer));

  openedLink();
  EXPECT_TRUE(runtime_->usableLink(kPeer));
  EXPECT_EQ(status()["readyPeers"], json::Json::array({kPeer}));
  // Every peer ready inside the trial window: the tick would install the
  // tap, which is made elsewhere; with one in place the runtime is active.
  Testing::installTap(*runtime_);
  runtime_->publish();
  EXPECT_EQ(states_.back(), (State{true, "입력 공유 시험 중"}));

  Testing::suspend(*runtime_, true);
  EXPECT_FALSE(runtime_->usableLink(kPeer));
  Testing::suspend(*runtime_, false);
  permissions_.post = false;
  EXPECT_FALSE(runtime_->usableLink(kPeer));
}

TEST_F(RoutingRuntimeLinksTest, APeerWithAnotherDigestOrAMissingPermissionStaysUnusable) {
  const struct {
    const char* name;
    std::string digest;
    RoutingWirePermissions permissions;
  } cases[] = {
      {"another digest", std::string(64, 'f'), {true, true, true}},
      {"no accessibility", "", {false, true, true}},
      {"no listening", "", {true, false, true}},
      {"no posting", "", {true, true, false}},
  };
  for (const auto& row : cases) {
    for (const bool trial : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (trial ? " in a trial window" : ""));
      runtime_->replace(std::nullopt);
      configure();
      Testing::openTrial(*runtime_, trial ? platform::uptimeSeconds(clock_) + 60 : 0);
      runtime_->tick();
      ScriptedRoutingPeer& peer = *opened_.at(kPeer);
      ASSERT_TRUE(testing::spinUntil([&] { return !peer.of(RoutingWireKind::hello).empty(); }));
      auto hello = peerHello(kPeer, row.permissions);
      if (!row.digest.empty()) hello.hello->configDigest = row.digest;
      peer.send(hello);
      ASSERT_TRUE(testing::spinUntil([&] { return greeted(openedID_) || peer.closed; }));
      runtime_->tick();
      EXPECT_FALSE(runtime_->usableLink(kPeer));
      EXPECT_EQ(status()["readyPeers"], json::Json::array());
      EXPECT_EQ(states_.back(), (State{false, trial ? kPreparing : kVerifying}));
    }
  }
}

TEST_F(RoutingRuntimeLinksTest, AChangedLocalPermissionIsAnnouncedOnceOnEveryLink) {
  configure();
  ScriptedRoutingPeer& opened = openedLink();
  ScriptedRoutingPeer& accepted = acceptedLink();
  runtime_->tick();
  settle();
  const size_t openedHellos = opened.of(RoutingWireKind::hello).size();
  const size_t acceptedHellos = accepted.of(RoutingWireKind::hello).size();

  permissions_.listen = false;
  runtime_->tick();
  runtime_->tick();
  ASSERT_TRUE(testing::spinUntil([&] {
    return opened.of(RoutingWireKind::hello).size() > openedHellos &&
           accepted.of(RoutingWireKind::hello).size() > acceptedHellos;
  }));
  settle();
  for (ScriptedRoutingPeer* peer : {&opened, &accepted}) {
    const auto hellos = peer->of(RoutingWireKind::hello);
    ASSERT_EQ(hellos.size(), (peer == &opened ? openedHellos : acceptedHellos) + 1);
    EXPECT_EQ(hellos.back().hello->permissions, (RoutingWirePermissions{true, false, true}));
  }
}

TEST_F(RoutingRuntimeLinksTest, TheTickStopsInputWhileTheDisplaysOrPermissionsAreNotRight) {
  configure();
  // The displays differ from the configuration: a notice until they match.
  Testing::holdKey(*runtime_);
  Testing::installTap(*runtime_);
  const auto live = displays_;
  displays_.begin()->second.x += 1;
  runtime_->tick();
  EXPECT_FALSE(Testing::holdsKey(*runtime_));
  EXPECT_FALSE(Testing::hasTap(*runtime_));
  EXPECT_EQ(states_.back(), (State{false, "화면 연결이 안정되기를 기다리고 있습니다."}));
  EXPECT_TRUE(connects_.empty());
  displays_ = live;
  runtime_->tick();
  EXPECT_FALSE(Testing::notice(*runtime_));
  EXPECT_EQ(connects_.size(), 1u);

  // A missing local permission: a fault.
  Testing::holdKey(*runtime_);
  permissions_.accessibility = false;
  runtime_->tick();
  EXPECT_FALSE(Testing::holdsKey(*runtime_));
  EXPECT_EQ(states_.back(), (State{false, "입력 공유를 사용하려면 이 Mac의 접근 권한이 필요합니다."}));
}

TEST_F(RoutingRuntimeLinksTest, AnUnacknowledgedSessionEndsOnTheFirstTickAfterOneSecond) {
  configure();
  ScriptedRoutingPeer& peer = openedLink();
  beginOutgoing(peer);
  advance(1000ms);
  runtime_->tick();  // exactly 1.0 s: not more
  ASSERT_TRUE(Testing::outgoing(*runtime_));
  settle();
  ASSERT_FALSE(peer.of(RoutingWireKind::ping).empty());
  EXPECT_EQ(peer.of(RoutingWireKind::ping).back().session, kSession);
  advance(100ms);
  runtime_->tick();
  expectReturnedHome(peer);
  EXPECT_EQ(Testing::lastFault(*runtime_), kLinkSilent);
  EXPECT_FALSE(peer.closed);
}

TEST_F(RoutingRuntimeLinksTest, AnAcknowledgedSessionLivesOnPongsAndEndsWhenTheyStop) {
  configure();
  ScriptedRoutingPeer& peer = openedLink();
  beginOutgoing(peer);
  RoutingWireMessage ack{RoutingWireKind::ack};
  ack.session = kSession;
  peer.send(ack);
  ASSERT_TRUE(testing::spinUntil([&] { return Testing::outgoing(*runtime_)->acknowledged; }));
  peer.pongs = true;
  tickFor(4);
  ASSERT_TRUE(Testing::outgoing(*runtime_));

  // The last ping's pong is in before the pongs stop.
  ASSERT_TRUE(testing::spinUntil(
      [&] { return Testing::outgoing(*runtime_)->lastPong == platform::uptimeSeconds(clock_); }));
  peer.pongs = false;
  tickFor(1.2);
  EXPECT_TRUE(Testing::outgoing(*runtime_));  // 1.2 s since the last pong
  tickFor(0.4);
  expectReturnedHome(peer);
  EXPECT_EQ(Testing::lastFault(*runtime_), kLinkSilent);
}

TEST_F(RoutingRuntimeLinksTest, ALostLinkBringsThePointerHomeAndIsReopenedAfterThreeSeconds) {
  configure();
  ScriptedRoutingPeer& peer = openedLink();
  beginOutgoing(peer);
  peer.connection->close();
  ASSERT_TRUE(testing::spinUntil([&] { return Testing::linkCount(*runtime_) == 0; }));
  expectReturnedHome(peer);
  EXPECT_EQ(Testing::lastFault(*runtime_), kLinkLost);
  EXPECT_EQ(states_.back(), (State{false, kLinkLost}));
  EXPECT_TRUE(runtime_->statusJSON().find("\"readyPeers\":[]") != std::string::npos);

  tickFor(2.8);
  EXPECT_EQ(connects_.size(), 1u);
  tickFor(0.4);
  EXPECT_EQ(connects_.size(), 2u);
}

TEST_F(RoutingRuntimeLinksTest, EndingWithoutReturnLeavesThePointerButShowsTheCursor) {
  configure();
  ScriptedRoutingPeer& peer = openedLink();
  beginOutgoing(peer);
  runtime_->endOutgoing(false);
  EXPECT_EQ(pointer(), (platform::InputPoint{5, 5}));
  EXPECT_EQ(hiddenCount(), 0);
  EXPECT_FALSE(Testing::cursorHidden(*runtime_));
  EXPECT_FALSE(Testing::returnPoint(*runtime_));
  EXPECT_FALSE(Testing::logicalPoint(*runtime_));
  EXPECT_TRUE(testing::spinUntil([&] { return !peer.of(RoutingWireKind::end).empty(); }));
}

class RoutingRuntimeModelTest : public RoutingRuntimeLinksTest {
 protected:
  // A model that holds the desk: its screens, peers and addresses, and the
  // committed profile in its data directory.
  QuorvaneModel& deskModel() {
    auto& model = make();
    model.addresses = deskAddresses();
    model.peers = deskPeers();
    model.observedScreens = deskScreens();
    const auto file = model.profileFile(model.profileName);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << json::encode(deskProfile(), DateForm::referenceSeconds);
    return model;
  }
};

TEST_F(RoutingRuntimeModelTest, SynchronizeBuildsTheDeskFromTheModel) {
  auto& model = deskModel();
  runtime_->synchronize(model);
  EXPECT_EQ(Testing::deviceID(*runtime_), kLocal);
  ASSERT_TRUE(Testing::config(*runtime_));
  EXPECT_EQ(*Testing::config(*runtime_), desk());
  EXPECT_EQ(states_.back(), (State{false, kVerifying}));

  // Without the peer the configuration refuses its address, and the
  // failure is shown; the coordinator's address stands in for a peer.
  model.peers = std::vector<Peer>{};
  runtime_->synchronize(model);
  EXPECT_FALSE(Testing::config(*runtime_));
  EXPECT_EQ(Testing::lastFault(*runtime_), "확인되지 않은 Mac 연결 주소는 사용할 수 없습니다.");
  EXPECT_EQ(states_.back(), (State{false, "확인되지 않은 Mac 연결 주소는 사용할 수 없습니다."}));
  model.coordinatorAddress = kPeerAddress;
  runtime_->synchronize(model);
  ASSERT_TRUE(Testing::config(*runtime_));
  EXPECT_EQ(Testing::config(*runtime_)->peers, (std::map<std::string, std::string>{{kPeer, kPeerAddress}}));
  EXPECT_FALSE(Testing::lastFault(*runtime_));
}

TEST_F(RoutingRuntimeModelTest, TheDeviceIsTheSmallestKeyWithoutAnAddressAndOtherwiseKept) {
  auto& model = make();
  model.addresses = {{kPeer, kPeerAddress}};
  runtime_->synchronize(model);
  EXPECT_EQ(Testing::deviceID(*runtime_), "unavailable");
  model.addresses = {{"zeta", ""}, {"alpha", ""}, {kPeer, kPeerAddress}};
  runtime_->synchronize(model);
  EXPECT_EQ(Testing::deviceID(*runtime_), "alpha");
  model.addresses = {{kPeer, kPeerAddress}};
  runtime_->synchronize(model);
  EXPECT_EQ(Testing::deviceID(*runtime_), "alpha");
  EXPECT_FALSE(Testing::config(*runtime_));  // no committed profile
}

TEST_F(RoutingRuntimeModelTest, ABusyModelDropsTheConfigurationAndEveryLink) {
  auto& model = deskModel();
  runtime_->synchronize(model);
  ScriptedRoutingPeer& peer = openedLink();
  model.busy = true;
  runtime_->synchronize(model);
  EXPECT_FALSE(Testing::config(*runtime_));
  EXPECT_EQ(Testing::linkCount(*runtime_), 0u);
  EXPECT_TRUE(testing::spinUntil([&] { return peer.closed; }));
  EXPECT_FALSE(Testing::retryAfter(*runtime_, kPeer));

  model.busy = false;
  model.physicalRebasePending = true;
  runtime_->synchronize(model);
  EXPECT_FALSE(Testing::config(*runtime_));
}

TEST_F(RoutingRuntimeModelTest, TheSameDeskAgainKeepsItsLinksAndSessions) {
  auto& model = deskModel();
  runtime_->synchronize(model);
  ScriptedRoutingPeer& peer = openedLink();
  beginOutgoing(peer);
  // Another name of the same screen changes a screen record, not the digest.
  auto screens = deskScreens();
  screens.front().name = "다른 이름";
  model.observedScreens = screens;
  runtime_->synchronize(model);
  const auto& byID = Testing::config(*runtime_)->screenByID;
  EXPECT_EQ(byID.at(screens.front().physicalID).name, "다른 이름");
  EXPECT_EQ(Testing::linkCount(*runtime_), 1u);
  EXPECT_TRUE(Testing::outgoing(*runtime_));
  settle();
  EXPECT_FALSE(peer.closed);

  // Another digest: everything goes.
  Testing::fault(*runtime_, "고장");
  auto profile = deskProfile();
  for (auto& [key, frame] : profile.positions) {
    if (key.find(kPeer) != std::string::npos) frame.y += 10;
  }
  std::ofstream(model.profileFile(model.profileName), std::ios::binary | std::ios::trunc)
      << json::encode(profile, DateForm::referenceSeconds);
  runtime_->synchronize(model);
  ASSERT_TRUE(Testing::config(*runtime_));
  EXPECT_NE(Testing::config(*runtime_)->configDigest, desk().configDigest);
  EXPECT_FALSE(Testing::outgoing(*runtime_));
  EXPECT_EQ(Testing::linkCount(*runtime_), 0u);
  EXPECT_FALSE(Testing::lastFault(*runtime_));
  EXPECT_TRUE(testing::spinUntil([&] { return peer.closed; }));
}

}  // namespace
}  // namespace tw
