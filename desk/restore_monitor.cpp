#include "desk/restore_monitor.hpp"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

constexpr double kRestoreStableSeconds = 4;
constexpr double kRestoreSuccessDelay = 4;
constexpr double kRestoreLongestDelay = 60;
constexpr int64_t kRestoreMostFailures = 5;

}  // namespace

bool RestoreMonitor::shouldRestore(const std::string& currentSignature, bool mismatch, Date now) {
  if (signature == currentSignature) {
    if (!mismatch) return false;
    return now.secondsSinceReference - stableSince.secondsSinceReference >= kRestoreStableSeconds && now >= nextAttempt;
  }
  signature = currentSignature;
  stableSince = now;
  return false;
}

void RestoreMonitor::attempted(bool success, Date now) {
  double delay = kRestoreSuccessDelay;
  if (success) {
    failures = 0;
  } else {
    failures = std::min(failures + 1, kRestoreMostFailures);
    delay = std::min(2 * std::pow(2.0, static_cast<double>(failures)), kRestoreLongestDelay);
  }
  nextAttempt = Date{now.secondsSinceReference + delay};
}

}  // namespace tw
