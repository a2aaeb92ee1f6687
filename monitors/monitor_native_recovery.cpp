#include "monitors/monitor_native_recovery.hpp"

namespace tw {

bool MonitorNativeRecovery::allowed(bool forcedSoftware, const std::optional<MonitorDimming>& owned,
                                    const std::optional<MonitorGammaTables>& observed) {
  if (forcedSoftware) return false;
  if (!owned) return true;
  if (!observed) return false;
  if (owned->level >= 1) return true;
  return *observed != owned->applied;
}

}  // namespace tw
