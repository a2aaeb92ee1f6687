#pragma once

#include <map>
#include <string>

#include "helper/core/unified_log_show.hpp"

namespace tw {

// The unified log as one snapshot reads it: each look-back window is loaded
// at most once, and its outcome, a failure included, is kept for every later
// read of that window. The frames and the links of a snapshot come from the
// same lines, so they share one instance. Not for use on several threads.
class SnapshotLogRead {
 public:
  // Runs `log show` for the window with the predicate that selects both the
  // layout and the links lines: 8 s for "2m", 20 s for any other window.
  static Expected<std::string, QuorvaneError> defaultLoader(const std::string& window);

  explicit SnapshotLogRead(UnifiedLogReader loader = defaultLoader) : loader_(std::move(loader)) {}

  Expected<std::string, QuorvaneError> read(const std::string& window);

  // `read` as a reader to hand on; the instance must outlive it.
  UnifiedLogReader reader() {
    return [this](const std::string& window) { return read(window); };
  }

 private:
  UnifiedLogReader loader_;
  std::map<std::string, Expected<std::string, QuorvaneError>> results_;
};

}  // namespace tw
