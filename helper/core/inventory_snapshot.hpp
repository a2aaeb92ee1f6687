#pragma once

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/snapshot.hpp"

namespace tw {

// A lighter snapshot for a Mac that knows its own device: its displays, the
// configured links and the live connections, without the arrangement of all
// Macs (no global screens, no runtime frames) and so without reading the
// layout lines of the log. A Mac that has not saved its device yet gets the
// full snapshot, which finds it.
struct InventorySnapshot {
  static Expected<Snapshot, QuorvaneError> read();
};

}  // namespace tw
