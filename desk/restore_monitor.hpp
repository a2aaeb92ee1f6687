#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/date.hpp"

namespace tw {

// Paces automatic restores of a saved arrangement: a restore is tried only
// after one display configuration (its signature, chosen by the caller) has
// held still for 4 s, and failed tries back off exponentially up to a
// minute. A new signature restarts the stable period but keeps the back-off.
struct RestoreMonitor {
  // The far past (0001-01-01 00:00:00 UTC): before every real date.
  static constexpr Date distantPast{-63'114'076'800.0};

  std::optional<std::string> signature;
  Date stableSince = distantPast;
  Date nextAttempt = distantPast;
  int64_t failures = 0;  // consecutive failed tries, 0 to 5

  // Whether to try a restore now, for the configuration `currentSignature`
  // that differs from the saved arrangement when `mismatch`.
  bool shouldRestore(const std::string& currentSignature, bool mismatch, Date now);

  // Records a try and sets the earliest next one: 4 s after a success, and
  // 4, 8, 16, 32, then 60 s after consecutive failures.
  void attempted(bool success, Date now);

  friend bool operator==(const RestoreMonitor&, const RestoreMonitor&) = default;
};

}  // namespace tw
