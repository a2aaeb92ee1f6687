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
#include "platform/clock.hpp"
#include "platform/distributed_center.hpp"
#include "platform/event_tap_source.hpp"
#include "platform/event_taps.hpp"
#include "routing/geometry/routing_configuration.hpp"
#include "routing/native/routing_native_injector.hpp"
#include "routing/native/routing_native_input.hpp"
#include "routing/native/routing_native_system.hpp"
#include "routing/native/routing_native_window_drag.hpp"
#include "routing/transport/routing_connection.hpp"
#include "routing/transport/routing_unix_server.hpp"
#include "routing/transport/routing_wire_message.hpp"

class QTimer;

namespace tw {

class DeskRoutingRuntimeTesting;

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

  static constexpr double tickSeconds = 0.4;
  static constexpr double longestTrialSeconds = 90;
  static constexpr const char* trialNotification = "com.vesk.Quorvane.routingTrial";

  // `permissions` answers the three preflights (this Mac's by default).
  explicit DeskRoutingRuntime(const platform::Clock& clock = platform::Clock::system(),
                              PermissionsQuery permissions = {});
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

  // The periodic step; for now it only publishes.
  void tick();
  // Ends both sessions and the window drag, removes the event tap and
  // forgets the pointer and what is held on this Mac.
  void stopInput();
  // The link to the peer `deviceID` when it may carry routed input: one this
  // Mac opened, greeted by a peer with the same configuration and every
  // permission, while this Mac is configured, not suspended and ready.
  const Link* usableLink(const std::string& deviceID) const;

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

  double now() const;
  RoutingWireHello localHello() const;
  void receive(const RoutingWireMessage& message, const std::shared_ptr<RoutingConnection>& connection);
  void linkClosed(const std::string& linkID);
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
  std::unique_ptr<platform::EventTap> tap_;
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
  std::shared_ptr<Anchor> anchor_;
};

}  // namespace tw
