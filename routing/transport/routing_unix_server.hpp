#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "routing/transport/routing_connection.hpp"
#include "routing/transport/routing_transport_error.hpp"

class QSocketNotifier;

namespace tw {

// The owner-only listening socket of desk routing. It never takes over a
// path that belongs to someone else or that another live server answers,
// replaces a stale socket file, admits only clients running as this user
// (any program of this user: the check is the uid alone), keeps at most
// `maximumConnections` of them as connections, and on close removes its
// socket file only while that file is still the one it bound.
//
// Runs on the main thread; accepts under a readiness notifier of the loop.
class RoutingUnixServer {
 public:
  using ConnectionHandler = std::function<void(const std::shared_ptr<RoutingConnection>&)>;

  static constexpr int backlog = 8;
  static constexpr int acceptsPerEvent = 16;
  static constexpr size_t maximumConnections = 8;

  // Opens nothing yet. Accepted connections keep time with `clock`.
  RoutingUnixServer(std::string path, ConnectionHandler onConnection,
                    const platform::Clock& clock = platform::Clock::system());
  // Released while running: the listener and the socket file go at once, and
  // the connections are closed on a later turn of the loop.
  ~RoutingUnixServer();
  RoutingUnixServer(const RoutingUnixServer&) = delete;
  RoutingUnixServer& operator=(const RoutingUnixServer&) = delete;

  // Binds and listens; nothing when already running. A failure leaves nothing
  // open.
  Expected<void, RoutingTransportError> start();
  // Stops listening, closes every connection, and removes the socket file
  // when it is still this server's.
  void close();

  bool isRunning() const { return running_; }
  size_t connectionCount() const { return connections_.size(); }

  ConnectionHandler onConnection;

 private:
  // What the connections' cleanups reach the server through; it goes with
  // the server, so a late cleanup finds nothing.
  struct Anchor {
    RoutingUnixServer* server;
  };

  Expected<void, RoutingTransportError> clearPath();
  Expected<void, RoutingTransportError> listen();
  void acceptAvailable();
  void stopListening();
  void removeOwnSocketFile();

  std::string path_;
  const platform::Clock* clock_;
  bool running_ = false;
  platform::UniqueFd fd_;
  std::unique_ptr<QSocketNotifier> source_;
  std::map<std::string, std::shared_ptr<RoutingConnection>> connections_;
  std::optional<uint64_t> boundInode_;
  std::shared_ptr<Anchor> anchor_;
};

}  // namespace tw
