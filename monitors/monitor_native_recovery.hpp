#pragma once

#include <optional>

#include "monitors/monitor_dimming.hpp"

namespace tw {

// Whether a display dimmed in software may go back to its native control.
struct MonitorNativeRecovery {
  // Never while software dimming is forced; always when nothing is owned;
  // never when owned tables cannot be read; always when the owned level is 1
  // or more; otherwise only once the tables no longer show this system's
  // dimming.
  static bool allowed(bool forcedSoftware, const std::optional<MonitorDimming>& owned,
                      const std::optional<MonitorGammaTables>& observed);
};

}  // namespace tw
