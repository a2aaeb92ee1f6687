#include "monitors/monitor_relative_baseline_policy.hpp"

#include <cmath>

namespace tw {

bool MonitorRelativeBaselinePolicy::rebase(double observed, std::optional<double> lastOwned) {
  return !lastOwned || !(std::abs(observed - *lastOwned) <= tolerance);
}

}  // namespace tw
