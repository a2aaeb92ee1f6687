#include "helper/core/snapshot_log_read.hpp"

namespace tw {

namespace {

// The layout lines and the links lines in one run.
constexpr char kSnapshotLogPredicate[] =
    "(subsystem == \"com.apple.universalcontrol\" AND eventMessage CONTAINS \"Connected links changed\") OR "
    "(process == \"UniversalControl\" AND eventMessage CONTAINS[c] \"Display Layout Rects\")";

}  // namespace

Expected<std::string, QuorvaneError> SnapshotLogRead::defaultLoader(const std::string& window) {
  return showUnifiedLog(window, kSnapshotLogPredicate, window == "2m" ? 8 : 20);
}

Expected<std::string, QuorvaneError> SnapshotLogRead::read(const std::string& window) {
  if (const auto kept = results_.find(window); kept != results_.end()) return kept->second;
  auto outcome = loader_(window);
  results_.emplace(window, outcome);
  return outcome;
}

}  // namespace tw
