#pragma once

// A routing runtime on a simulated Mac for one test: Mac "studio" with the
// simulated Mac's displays, and one peer Mac "laptop" whose display stands
// physically left of them. The peer is scripted on a socket pair: a link
// this Mac opens comes from a recording stand-in for the SSH client, and
// one the socket server accepts is attached by the test. Time moves only
// when the test moves it; ticks run when the test calls them.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "controller/model/testing_model.hpp"
#include "platform/mac/apps/workspace.hpp"
#include "platform/sim/apps/sim_accessibility.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/input/sim_event_poster.hpp"
#include "platform/sim/input/sim_input.hpp"
#include "routing/native/routing_native_system.hpp"
#include "routing/runtime/desk_routing_runtime.hpp"
#include "routing/runtime/testing_desk_routing_runtime.hpp"

namespace tw::testing {

// The other end of one link: records what arrives and whether it closed.
struct ScriptedRoutingPeer {
  std::shared_ptr<RoutingConnection> connection;
  std::vector<RoutingWireMessage> received;
  bool closed = false;
  // Answers every ping that names a session with a pong of it.
  bool pongs = false;

  std::vector<RoutingWireMessage> of(RoutingWireKind kind) const {
    std::vector<RoutingWireMessage> found;
    for (const auto& message : received) {
      if (message.kind == kind) found.push_back(message);
    }
    return found;
  }
  void send(const RoutingWireMessage& message) { ASSERT_TRUE(connection->send(message)) << "peer send"; }
};

// Event taps whose taps are pipes the test writes events into; the taps'
// answers (an event passed changed among them) and re-enablings are
// recorded, and the buttons and keys held are the test's.
struct ScriptedEventTaps final : platform::EventTaps {
  struct Tap final : platform::EventTap {
    int fds[2] = {-1, -1};
    std::vector<platform::TapEvent> queued;
    std::vector<bool> answers;  // true: dropped
    std::vector<platform::TapEvent> changed;  // the events passed changed, in order
    int enabled = 0;
    bool invalidated = false;
    Tap() { EXPECT_EQ(::pipe(fds), 0); }
    ~Tap() override {
      ::close(fds[0]);
      ::close(fds[1]);
    }
    std::optional<int> source() override { return fds[0]; }
    std::vector<platform::TapEvent> take() override {
      char byte;
      for (size_t i = 0; i < queued.size(); ++i) EXPECT_EQ(::read(fds[0], &byte, 1), 1);
      return std::exchange(queued, {});
    }
    void invalidate() override { invalidated = true; }
    void enable() override { ++enabled; }
    void answer(const platform::TapEvent&, bool swallow) override { answers.push_back(swallow); }
    void answerChanged(const platform::TapEvent&, const platform::TapEvent& passed) override {
      answers.push_back(false);
      changed.push_back(passed);
    }
    void deliver(const platform::TapEvent& event) {
      queued.push_back(event);
      EXPECT_EQ(::write(fds[1], "e", 1), 1);
    }
  };
  bool refuse = false;
  uint64_t flags = 0;
  uint64_t lastMask = 0;

  std::unique_ptr<platform::EventTap> create(const std::string&, platform::TapLocation, platform::TapPlacement,
                                             bool listenOnly, uint64_t mask) override {
    if (refuse || listenOnly) return nullptr;
    lastMask = mask;
    auto tap = std::make_unique<Tap>();
    made.push_back(tap.get());
    return tap;
  }
  uint64_t modifierFlags() override { return flags; }
  bool buttonDown(int button) override { return buttons.count(button) != 0; }
  bool keyDown(int keyCode) override { return keys.count(keyCode) != 0; }
  std::set<int> buttons;
  std::set<int> keys;
  std::vector<Tap*> made;  // valid while the runtime keeps the tap
};

class RoutingRuntimeTest : public ModelTest {
 protected:
  using Testing = DeskRoutingRuntimeTesting;
  using State = std::pair<bool, std::optional<std::string>>;

  static constexpr const char* kBundle = "com.vesk.Quorvane";
  static constexpr const char* kLocal = "studio";
  static constexpr const char* kPeer = "laptop";
  static constexpr const char* kPeerAddress = "user@laptop.local";
  static constexpr const char* kPeerDisplay = "L1";
  static constexpr const char* kEditor = "org.example.editor";
  static constexpr const char* kSession = "5A0C6E1F-7B2D-4C3E-9F40-1A2B3C4D5E6F";

  void SetUp() override {
    ModelTest::SetUp();
    // The injector's own check before it posts anything.
    ASSERT_EQ(platform::sim::runCommand({"permissions", "set", kBundle, "post", "on", "--home", home_, "--quiet"}).exit,
              0);
    mac_ = std::make_unique<platform::sim::SimHome>(home_);
    poster_ = std::make_unique<platform::sim::SimEventPoster>(*mac_);
    displays_ = RoutingNativeSystem::displays(platform::sim::SimDisplays(*mac_));
    ASSERT_FALSE(displays_.empty());

    DeskRoutingRuntime::System system;
    system.displays = [this] { return displays_; };
    system.poster = poster_.get();
    system.bundleID = kBundle;
    system.taps = &taps_;
    accessibility_ = std::make_unique<platform::sim::SimAccessibility>(*mac_);
    system.windowDrag = windowDragSystem();
    system.connect = [this](const std::string& address, const std::string& executable, const std::string& device)
        -> Expected<std::shared_ptr<RoutingConnection>, RoutingSSHFailure> {
      connects_.push_back({address, executable, device});
      if (refuseConnects_) return Unexpected{RoutingSSHFailure(RoutingTransportError(RoutingTransportError::Case::closed))};
      auto [mine, peer] = socketPair(device);
      opened_[device] = peer;
      openedID_ = mine->id();
      return mine;
    };
    runtime_ = std::make_unique<DeskRoutingRuntime>(clock_, [this] { return permissions_; }, system);
    runtime_->onState = [this](bool active, const std::optional<std::string>& message) {
      states_.emplace_back(active, message);
    };
  }
  void TearDown() override {
    if (stubWindowOpen_) (void)platform::sim::runCommand({"app", "quit", kEditor, "--home", home_, "--quiet"});
    runtime_.reset();
    opened_.clear();
    accepted_.reset();
    drain();
    ModelTest::TearDown();
  }

  // The screens of the desk as every Mac reports them: this Mac's live
  // displays, the first at the origin its main one, and the peer's.
  std::vector<Screen> deskScreens() const {
    std::vector<Screen> screens;
    for (const auto& [uuid, frame] : displays_) {
      Screen screen = makeScreen(kLocal, uuid, frame);
      screen.primary = frame.x == 0 && frame.y == 0;
      screens.push_back(screen);
    }
    screens.push_back(makePrimaryScreen(kPeer, kPeerDisplay, {0, 0, 1470, 956}));
    return screens;
  }
  // The committed arrangement of those screens: this Mac's where they stand
  // natively, the peer's left of them.
  Profile deskProfile() const {
    Profile profile;
    profile.name = "내 책상";
    profile.nativeProjection.emplace();
    for (const Screen& screen : deskScreens()) {
      Frame physical = screen.localFrame;
      if (screen.device == kPeer) physical.x -= physical.width;
      profile.positions[screen.physicalID] = physical;
      profile.nativeProjection->screens[screen.physicalID] = screen;
    }
    return profile;
  }
  std::vector<Peer> deskPeers() const { return {Peer("9D0E1F2A-3B4C-4D5E-8F60-718293A4B5C6", "Laptop", kPeerAddress)}; }
  std::map<std::string, std::string> deskAddresses() const { return {{kLocal, ""}, {kPeer, kPeerAddress}}; }

  RoutingConfiguration desk() const {
    auto built = RoutingConfiguration::make(deskProfile(), deskScreens(), kLocal, deskPeers(), deskAddresses());
    EXPECT_TRUE(built) << built.error().message;
    return built ? *built : RoutingConfiguration();
  }
  // Configures the runtime as `synchronize` would with that desk.
  void configure() {
    Testing::setDeviceID(*runtime_, kLocal);
    runtime_->replace(desk());
  }

  // The displays a hello from `device` lists for `config`.
  static std::vector<RoutingWireDisplay> helloDisplays(const RoutingConfiguration& config) {
    std::vector<RoutingWireDisplay> displays;
    for (const RoutingDisplay& display : config.displays) {
      const Screen& screen = config.screenByID.at(display.id);
      displays.push_back({screen.uuid, display.id, display.deviceID, display.nativeFrame, display.physicalFrame});
    }
    return displays;
  }
  RoutingWireMessage peerHello(const std::string& device = kPeer, RoutingWirePermissions permissions = {true, true, true}) {
    const auto config = Testing::config(*runtime_);
    RoutingWireMessage hello{RoutingWireKind::hello};
    hello.hello = RoutingWireHello{1, device, config ? helloDisplays(*config) : std::vector<RoutingWireDisplay>{},
                                   permissions, config ? config->configDigest : std::string("inactive")};
    return hello;
  }

  // A connected pair: the runtime's end (expecting `expected`'s hello first
  // when given, as a link through SSH does) and the scripted peer's.
  std::pair<std::shared_ptr<RoutingConnection>, std::shared_ptr<ScriptedRoutingPeer>> socketPair(
      const std::optional<std::string>& expected) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    RoutingConnectionSettings settings;
    settings.clock = &clock_;
    // Only the test's own messages travel: no heartbeat, no silence limit.
    settings.timeout = 1e6;
    settings.heartbeatInterval = 1e6;
    auto peer = std::make_shared<ScriptedRoutingPeer>();
    auto made = RoutingConnection::make(fds[1], fds[1], settings);
    EXPECT_TRUE(made);
    peer->connection = *made;
    const std::weak_ptr<ScriptedRoutingPeer> weak = peer;
    peer->connection->onMessage = [weak](const RoutingWireMessage& message) {
      const auto scripted = weak.lock();
      if (!scripted) return;
      scripted->received.push_back(message);
      if (scripted->pongs && message.kind == RoutingWireKind::ping && message.session) {
        RoutingWireMessage pong{RoutingWireKind::pong};
        pong.session = message.session;
        (void)scripted->connection->send(pong);
      }
    };
    peer->connection->onClose = [weak](std::optional<RoutingTransportError>) {
      if (const auto scripted = weak.lock()) scripted->closed = true;
    };
    settings.expectedDeviceID = expected;
    auto mine = RoutingConnection::make(fds[0], fds[0], settings);
    EXPECT_TRUE(mine);
    return {*mine, peer};
  }

  // The link this Mac opens to the peer on the next tick, greeted by it
  // with the same configuration and every permission.
  ScriptedRoutingPeer& openedLink(RoutingWirePermissions permissions = {true, true, true}) {
    runtime_->tick();
    ScriptedRoutingPeer& peer = *opened_.at(kPeer);
    EXPECT_TRUE(spinUntil([&] { return !peer.of(RoutingWireKind::hello).empty(); }));
    peer.send(peerHello(kPeer, permissions));
    EXPECT_TRUE(spinUntil([&] { return greeted(openedID_); }));
    return peer;
  }
  // A link the socket server accepted, greeted by the peer.
  ScriptedRoutingPeer& acceptedLink(const std::string& device = kPeer, bool greet = true) {
    auto [mine, peer] = socketPair(std::nullopt);
    accepted_ = peer;
    acceptedID_ = mine->id();
    runtime_->attach(mine, std::nullopt);
    EXPECT_TRUE(spinUntil([&] { return !peer->of(RoutingWireKind::hello).empty(); }));
    if (greet) {
      peer->send(peerHello(device));
      EXPECT_TRUE(spinUntil([&] { return greeted(acceptedID_) || peer->closed; }));
    }
    return *peer;
  }
  // Whether the runtime holds a hello on the link `id`.
  bool greeted(const std::string& id) const {
    const auto* link = Testing::link(*runtime_, id);
    return link && link->hello;
  }
  // Another application's window whose title bar lies at (200, 103, 60, 16),
  // for a window drag to take.
  void openStubWindow() {
    const json::Json tree = {
        {"windows",
         {{{"id", "w1"},
           {"role", "AXWindow"},
           {"subrole", "AXStandardWindow"},
           {"minimized", false},
           {"position", {100, 100}},
           {"size", {360, 200}},
           {"settable", {"AXPosition"}},
           {"attributes",
            {{"AXFullScreen", {{"bool", false}}},
             {"AXCloseButton", {{"element", "close"}}},
             {"AXTitleUIElement", {{"element", "title"}}}}},
           {"children",
            {{{"id", "close"}, {"role", "AXButton"}, {"subrole", "AXCloseButton"}, {"position", {108, 106}}, {"size", {14, 14}}},
             {{"id", "title"},
              {"role", "AXStaticText"},
              {"position", {200, 103}},
              {"size", {60, 16}},
              {"attributes", {{"AXWindow", {{"element", "w1"}}}}}}}}}}}};
    const std::string file = home_ + "/tree.json";
    std::ofstream(file) << tree.dump();
    ASSERT_EQ(platform::sim::runCommand({"ax", "load", kEditor, file, "--home", home_, "--quiet"}).exit, 0);
    ASSERT_EQ(platform::sim::runCommand({"app", "launch", kEditor, "--home", home_, "--quiet"}).exit, 0);
    stubWindowOpen_ = true;
  }
  // A window drag through the simulated Accessibility, this process trusted.
  RoutingNativeWindowDrag::System windowDragSystem() {
    RoutingNativeWindowDrag::System system;
    system.accessibility = accessibility_.get();
    system.clock = &clock_;
    system.trusted = [] { return true; };
    system.runningApplications = [] { return platform::Workspace::runningApplications(); };
    system.ownPID = ::getpid();
    return system;
  }
  // The stub window's frame as its application's tree holds it.
  Frame stubWindowFrame() const {
    const auto shown = platform::sim::runCommand({"ax", "show", kEditor, "--json", "--home", home_, "--quiet"});
    EXPECT_EQ(shown.exit, 0) << shown.err;
    const auto window = json::Json::parse(shown.out)["windows"][0];
    return {window["position"][0], window["position"][1], window["size"][0], window["size"][1]};
  }
  // Lets what is on its way arrive.
  void settle() { drain(); }

  json::Json status() const { return json::Json::parse(runtime_->statusJSON()); }
  platform::InputPoint pointer() const { return poster_->pointer(); }
  int64_t hiddenCount() const {
    return platform::sim::readInput(*mac_).value("pointer", json::Json::object()).value("hiddenCount", int64_t{0});
  }

  struct Connect {
    std::string address;
    std::string executable;
    std::string device;
    friend bool operator==(const Connect&, const Connect&) = default;
  };

  std::unique_ptr<platform::sim::SimHome> mac_;
  std::unique_ptr<platform::sim::SimEventPoster> poster_;
  ScriptedEventTaps taps_;
  std::unique_ptr<platform::sim::SimAccessibility> accessibility_;
  std::map<std::string, Frame> displays_;
  RoutingNativePermissions permissions_{true, true, true};
  bool refuseConnects_ = false;
  bool stubWindowOpen_ = false;
  std::vector<Connect> connects_;
  std::map<std::string, std::shared_ptr<ScriptedRoutingPeer>> opened_;
  std::shared_ptr<ScriptedRoutingPeer> accepted_;
  std::string acceptedID_;
  std::string openedID_;
  std::vector<State> states_;
  std::unique_ptr<DeskRoutingRuntime> runtime_;
};

}  // namespace tw::testing
