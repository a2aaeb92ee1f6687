#pragma once

// What tests see of a routing connection beyond its interface: its tick, run
// by hand after moving a ManualClock, and what waits to be written.

#include <QSocketNotifier>

#include "routing/transport/routing_connection.hpp"

namespace tw {

struct RoutingConnectionTesting {
  static void tick(RoutingConnection& connection) { connection.tick(); }
  static bool hasWriteSource(const RoutingConnection& connection) { return connection.writeSource_ != nullptr; }
  static size_t queuedBytes(const RoutingConnection& connection) {
    return connection.output_.size() - connection.outputOffset_;
  }
};

}  // namespace tw
