#include "monitors/monitor_dimming.hpp"

namespace tw {

MonitorGammaTables MonitorDimming::baseline(const MonitorGammaTables& observed) const {
  return observed == applied ? original : observed;
}

}  // namespace tw
