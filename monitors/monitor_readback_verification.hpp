#pragma once

#include <functional>
#include <optional>

#include "base/expected.hpp"
#include "monitors/monitor_error.hpp"

namespace tw {

// The check after a write: read the applied level up to three times until it
// matches what was written.
struct MonitorReadbackVerification {
  static constexpr int maximumReads = 3;
  static constexpr double tolerance = 0.000001;

  // Reads with `read` until a level lies within the tolerance of `expected`
  // (any level when none is expected), calling `pause` between reads and
  // `cancelled` before the first read, after each successful read and after
  // each pause. A read failing with a cancellation is a cancellation; other
  // read failures are retried. Runs on the caller's thread and blocks only
  // inside `read` and `pause`.
  static Expected<double, MonitorError> verify(std::optional<double> expected,
                                               const std::function<Expected<double, MonitorError>()>& read,
                                               const std::function<void()>& pause,
                                               const std::function<bool()>& cancelled);
};

}  // namespace tw
