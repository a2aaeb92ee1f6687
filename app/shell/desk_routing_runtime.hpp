#pragma once

namespace tw {

// Desk routing: input routed between the Macs of the desk. This class is the
// face the application delegate holds; routing is not built yet, so it stays
// idle. Its operations are virtual so that the real runtime and tests can
// stand in. Main thread only.
class DeskRoutingRuntime {
 public:
  DeskRoutingRuntime() = default;
  virtual ~DeskRoutingRuntime() = default;
  DeskRoutingRuntime(const DeskRoutingRuntime&) = delete;
  DeskRoutingRuntime& operator=(const DeskRoutingRuntime&) = delete;

  // Stops routed input and, while routing is configured, publishes the
  // display-connection notice.
  virtual void displayParametersChanged() {}
  // Stops routed input and closes every routing connection and the server.
  virtual void close() {}
};

}  // namespace tw
