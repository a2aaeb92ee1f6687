#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "routing/transport/routing_transport_error.hpp"
#include "routing/transport/routing_wire_framer.hpp"
#include "routing/transport/routing_wire_message.hpp"

class QSocketNotifier;
class QTimer;

namespace tw {

// How one routing link is kept.
struct RoutingConnectionSettings {
  std::optional<std::string> expectedDeviceID;  // the Mac the first message must name
  size_t maximumQueueBytes = 262'144;
  double timeout = 10;           // seconds without a received message
  double heartbeatInterval = 2;  // seconds without a written byte before a ping
  const platform::Clock* clock = &platform::Clock::system();
};

// One routing link on the main loop: lines read from one descriptor and
// written to another (one socket both ways, or the two pipes of an SSH
// child). It bounds what waits to be written, ends a link that has been
// silent too long, keeps a quiet one alive with pings and answers the peer's,
// can require the peer to name its Mac first, and reports every message and
// exactly one close.
//
// Owned through shared pointers by whoever keeps the link; the loop's
// readiness handlers hold it only weakly, and keep it alive while they run.
// Everything runs on the main thread.
class RoutingConnection : public std::enable_shared_from_this<RoutingConnection> {
 public:
  using MessageHandler = std::function<void(const RoutingWireMessage&)>;
  // No error for a close the owner asked for, else the reason.
  using CloseHandler = std::function<void(std::optional<RoutingTransportError>)>;

  using Settings = RoutingConnectionSettings;

  static constexpr size_t readBytes = 16'384;
  static constexpr int readsPerEvent = 16;

  // Takes over `readFD` and `writeFD` (which may be one descriptor) whatever
  // happens: a connection that cannot be made closes them itself, and runs
  // `cleanup` on a later turn of the loop.
  static Expected<std::shared_ptr<RoutingConnection>, RoutingTransportError> make(int readFD, int writeFD,
                                                                                Settings settings = {},
                                                                                std::function<void()> cleanup = {});
  // Released while open: the descriptors are closed, and `cleanup` and then
  // `onClose` with `closed` run on a later turn of the loop.
  ~RoutingConnection();
  RoutingConnection(const RoutingConnection&) = delete;
  RoutingConnection& operator=(const RoutingConnection&) = delete;

  // Queues one message and writes what the peer takes now.
  Expected<void, RoutingTransportError> send(const RoutingWireMessage& message);
  // Finishes the link without an error.
  void close() { finish(std::nullopt); }

  const std::string& id() const { return id_; }
  bool isClosed() const { return closed_; }

  MessageHandler onMessage;
  CloseHandler onClose;

 private:
  friend struct RoutingConnectionTesting;

  RoutingConnection(int readFD, int writeFD, Settings settings, std::function<void()> cleanup);
  void startSources();
  double now() const;
  void readAvailable();
  void deliver(const RoutingWireMessage& message);
  void tick();
  void flush();
  void finish(std::optional<RoutingTransportError> error);
  void stopSources();
  void closeDescriptors();

  std::string id_;
  bool closed_ = false;
  int readFD_;
  int writeFD_;
  bool writeIsSocket_ = false;
  std::unique_ptr<QSocketNotifier> readSource_;
  std::unique_ptr<QSocketNotifier> writeSource_;
  std::unique_ptr<QTimer> timer_;
  RoutingWireFramer framer_;
  std::string output_;
  size_t outputOffset_ = 0;
  Settings settings_;
  double lastRead_;
  double lastWrite_;
  bool peerValidated_;
  std::function<void()> cleanup_;
};

}  // namespace tw
