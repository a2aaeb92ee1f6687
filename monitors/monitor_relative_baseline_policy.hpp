#pragma once

#include <optional>

namespace tw {

// Whether relative HUD motion must start again from what was read.
struct MonitorRelativeBaselinePolicy {
  static constexpr double tolerance = 0.000001;

  // True when this system set no level yet, or the observed level differs
  // from the one it last set by more than the tolerance.
  static bool rebase(double observed, std::optional<double> lastOwned);
};

}  // namespace tw
