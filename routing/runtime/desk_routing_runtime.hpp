#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/mac/services/distributed_center.hpp"
#include "platform/mac/input/event_tap_source.hpp"
#include "platform/mac/input/event_poster.hpp"
#include "platform/mac/input/event_taps.hpp"
#include "routing/geometry/routing_configuration.hpp"
#include "routing/native/routing_native_injector.hpp"
#include "routing/native/routing_native_input.hpp"
#include "routing/native/routing_native_system.hpp"
#include "routing/native/routing_native_window_drag.hpp"
#include "routing/transport/routing_connection.hpp"
#include "routing/transport/routing_ssh_client.hpp"
#include "routing/transport/routing_unix_server.hpp"
#include "routing/transport/routing_wire_message.hpp"

class QTimer;

namespace tw {

class DeskRoutingRuntimeTesting;
class QuorvaneModel;

// What the routing runtime asks of this Mac beyond its permissions; an empty
// member stands for this Mac's own.
struct DeskRoutingRuntimeSystem {
  // Opens a link through SSH to the routing socket of the Mac at `address`,
  // expecting the hello of `deviceID` first.
  using Connector = std::function<Expected<std::shared_ptr<RoutingConnection>, RoutingSSHFailure>(
      const std::string& address, const std::string& executable, const std::string& deviceID)>;

  std::function<std::map<std::string, Frame>()> displays;  // the live ones, by display UUID
  const platform::EventPoster* poster = nullptr;         // the cursor and injected input
  std::optional<std::string> bundleID;                   // whose posting grant injection needs
  platform::EventTaps* taps = nullptr;                   // where the routing tap is made
  std::optional<RoutingNativeWindowDrag::System> windowDrag;  // what a window drag works through
  Connector connect;
};

// The live object of desk routing on this Mac: the routing socket's server,
// the links to the other Macs, the outgoing and incoming sessions, the event
// tap, the routing trial window and the state it reports. The application
// delegate holds one for its whole life and only tells it of display
// changes and closes it; nothing in the shipped program starts it.
//
// Main thread only, without locks. Every closure it hands out (to the
// server, the timer, the notification centres) holds it weakly and does
// nothing once it is gone. Times are uptimes of the clock it is given.
class DeskRoutingRuntime {
 public:
  // One attached connection.
  struct Link {
    std::shared_ptr<RoutingConnection> connection;
    // The peer this Mac opened the link to; none for an accepted one.
    std::optional<std::string> expectedDevice;
    std::optional<RoutingWireHello> hello;
  };
  // The session in which this Mac's input goes to another Mac.
  struct Outgoing {
    std::string linkID;
    std::string session;
    uint64_t seq = 0;
    bool acknowledged = false;
    double lastPong = 0;
    double started = 0;
  };
  // The session in which another Mac's input is injected here.
  struct Incoming {
    std::string linkID;
    std::string session;
    std::unique_ptr<RoutingNativeInjector> injector;
    uint64_t seq = 0;
  };
  // Receives (active, message) whenever the state is published.
  using StateCallback = std::function<void(bool active, const std::optional<std::string>& message)>;
  using PermissionsQuery = std::function<RoutingNativePermissions()>;
  using Connector = DeskRoutingRuntimeSystem::Connector;
  using System = DeskRoutingRuntimeSystem;

  static constexpr double tickSeconds = 0.4;
  static constexpr double longestTrialSeconds = 90;
  static constexpr const char* trialNotification = "com.vesk.Quorvane.routingTrial";
  // How long after a failed connect or a closed link this Mac waits before
  // it opens a new link to that peer.
  static constexpr double retrySeconds = 3;
  // How long an outgoing session may wait for its acknowledgement, and for
  // a pong or acknowledgement at all, before the pointer comes back.
  static constexpr double acknowledgementSeconds = 1.0;
  static constexpr double answerSeconds = 1.5;

  // `permissions` answers the three preflights (this Mac's by default).
  explicit DeskRoutingRuntime(const platform::Clock& clock = platform::Clock::system(),
                              PermissionsQuery permissions = {}, System system = {});
  // Closes the runtime, so that nothing it started outlives it.
  virtual ~DeskRoutingRuntime();
  DeskRoutingRuntime(const DeskRoutingRuntime&) = delete;
  DeskRoutingRuntime& operator=(const DeskRoutingRuntime&) = delete;

  StateCallback onState;

  // "routing.sock" in the data directory: the path `start` serves.
  static std::string socketPath();

  // Serves the routing socket and starts the tick, the trial observer and
  // the workspace observers; nothing when started already. When the server
  // cannot start, its failure is published and nothing is kept.
  void start();
  bool isStarted() const { return server_ != nullptr; }
  // Stops input and, while configured, publishes that the display
  // connection is being checked again. Virtual, with `close`, only so that
  // the delegate's tests can stand in for the runtime.
  virtual void displayParametersChanged();
  // Stops everything `start` started and every link. The configuration,
  // device, retry times, suspension, counters and texts stay.
  virtual void close();

  // Records a connection as a link and greets the peer with the local
  // hello; `expected` is the peer this Mac opened it to, none for one the
  // socket server accepted.
  void attach(const std::shared_ptr<RoutingConnection>& connection, const std::optional<std::string>& expected);

  // The periodic step: greets again after a permission change, stops input
  // while the displays or permissions are not right, opens missing links,
  // installs or removes the event tap, keeps the outgoing session alive or
  // ends it, and publishes.
  void tick();
  // Takes this Mac's device and the configuration from the central model:
  // none while it is busy, waits for a rebase, or has no committed profile
  // with a native arrangement.
  void synchronize(QuorvaneModel& model);
  // Takes a new configuration. One that differs in digest, local device,
  // peers or unavailable Macs stops input and drops every link and retry.
  void replace(std::optional<RoutingConfiguration> configuration);

  // Ends both sessions and the window drag, removes the event tap and
  // forgets the pointer and what is held on this Mac.
  void stopInput();
  // Ends the outgoing session (telling the peer), puts the pointer back
  // where it left when `returnHome`, and shows the cursor if it was hidden.
  void endOutgoing(bool returnHome);
  // Ends the incoming session and its injector, releasing what it holds.
  void endIncoming();
  // The link to the peer `deviceID` when it may carry routed input: one this
  // Mac opened, greeted by a peer with the same configuration and every
  // permission, while this Mac is configured, not suspended and ready.
  const Link* usableLink(const std::string& deviceID) const;
  // Whether the configuration still describes this Mac's live displays.
  bool nativeFramesMatch() const;

  // The peer's program that a link runs in bridge mode: the application in
  // the applications folder as this machine maps it.
  static Expected<std::string> peerExecutable();

  // Reports the state through `onState`.
  void publish();
  // The status record as JSON text with sorted keys; "{}" when a text in it
  // is not UTF-8, empty when it cannot be written at all.
  std::string statusJSON() const;

 private:
  friend class DeskRoutingRuntimeTesting;
  // What the closures handed out reach the runtime through; it goes with
  // the runtime, so a late call finds nothing.
  struct Anchor {
    DeskRoutingRuntime* runtime;
  };

  using Handled = Expected<void, QuorvaneError>;

  double now() const;
  std::vector<RoutingWireDisplay> helloDisplays() const;
  RoutingWireMessage localHello(const RoutingNativePermissions& permissions) const;
  void greetEveryLink(const RoutingNativePermissions& permissions);
  void openMissingLinks();
  void installTap();
  // The tap's answer to one event: the event to pass on, possibly changed,
  // or none to drop it.
  std::optional<platform::TapEvent> handle(uint32_t type, platform::TapEvent event);
  // The routed form of a key, button, flags or scroll event; none for others.
  std::optional<RoutingWireInput> wireInput(const platform::TapEvent& event, uint32_t type) const;
  // Forwards one input in the outgoing session.
  Expected<void, QuorvaneError> sendInput(const RoutingWireInput& input);
  // Steers one pointer event by the routing geometry.
  std::optional<platform::TapEvent> motion(platform::TapEvent event, uint32_t type);
  void keepOutgoingAlive();
  void linkClosed(const std::string& linkID);
  // Closes every link, each running its close handling; over a copy, as
  // each handling removes its link at once.
  void closeEveryLink();
  // Whether a link's peer and this Mac agree enough for input to travel on
  // it: configured alike, every permission on both sides, not suspended.
  bool linkAgrees(const Link& link) const;
  // Left and top edges belong to a frame, right and bottom ones do not.
  static bool nativeFrameHolds(const Frame& frame, RoutingNativePoint point);
  // The first display of this Mac whose native frame holds `point`.
  std::optional<std::string> localDisplayAt(RoutingNativePoint point) const;

  void receive(const RoutingWireMessage& message, const std::shared_ptr<RoutingConnection>& connection);
  Handled acceptHello(Link& link, const RoutingWireMessage& message);
  Handled beginIncoming(const std::string& linkID, const RoutingWireMessage& message, RoutingConnection& connection);
  Handled injectInput(const std::string& linkID, const RoutingWireMessage& message);
  Handled answerPing(const std::string& linkID, const RoutingWireMessage& message, RoutingConnection& connection);
  void notePong(const std::string& linkID, const RoutingWireMessage& message);
  Handled answerStatus(const RoutingWireMessage& message, RoutingConnection& connection);
  void endSessions(const std::string& linkID, const RoutingWireMessage& message);
  void failLink(const std::string& linkID, RoutingConnection& connection, const std::string& text);
  void handleTrial(const platform::DistributedNotification& notification);
  void suspend();
  void resume();
  std::optional<std::string> shownText() const;

  // The fields, in the order of the runtime's design.
  std::unique_ptr<RoutingUnixServer> server_;
  std::map<std::string, Link> links_;
  std::map<std::string, std::string> outgoingLinks_;
  std::map<std::string, double> retryAfter_;
  std::optional<RoutingConfiguration> config_;
  std::string deviceID_ = "unavailable";
  std::optional<Outgoing> outgoing_;
  std::optional<Incoming> incoming_;
  std::shared_ptr<platform::EventTap> tap_;
  std::unique_ptr<platform::EventTapSource> tapSource_;
  std::unique_ptr<QTimer> timer_;
  std::vector<std::shared_ptr<void>> observers_;
  std::optional<std::string> logicalDisplayID_;
  std::optional<RoutingNativePoint> logicalPoint_;
  std::optional<RoutingNativePoint> returnPoint_;
  bool cursorHidden_ = false;
  std::optional<RoutingNativeWindowDrag> drag_;
  std::set<int64_t> passedButtons_;
  std::set<uint16_t> passedKeys_;
  uint64_t passedModifiers_ = 0;
  std::set<int64_t> swallowedButtons_;
  std::set<uint16_t> swallowedKeys_;
  uint64_t remoteModifiers_ = 0;
  bool suspended_ = false;
  std::optional<std::string> lastFault_;
  std::optional<std::string> displayConnectionNotice_;
  uint64_t transitionCount_ = 0;
  uint64_t receivedCount_ = 0;
  uint64_t observedInputCount_ = 0;
  uint64_t windowMoveCount_ = 0;
  uint64_t motionCount_ = 0;
  uint64_t edgeAttemptCount_ = 0;
  uint64_t blockedMotionCount_ = 0;
  json::Json lastMotion_ = json::Json::object();
  json::Json lastEdge_ = json::Json::object();
  bool trialIncludesWindowDrag_ = false;
  std::optional<RoutingNativePermissions> advertisedPermissions_;
  double trialDeadline_ = 0;
  // The trial notification is observed through a centre of the runtime's
  // own: dropping it ends the observation.
  std::unique_ptr<platform::DistributedCenter> trialObserver_;

  const platform::Clock* clock_;
  PermissionsQuery permissions_;
  System system_;
  std::shared_ptr<Anchor> anchor_;
};

}  // namespace tw
