#include "monitors/monitor_gamma_tables.hpp"

#include <algorithm>
#include <cmath>

namespace tw {

MonitorGammaTables MonitorGammaTables::dimmed(double level) const {
  const double clamped = std::isnan(level) ? 0 : std::clamp(level, 0.0, 1.0);
  const auto factor = static_cast<float>(0.1 + 0.9 * clamped);
  MonitorGammaTables scaled = *this;
  for (auto* channel : {&scaled.red, &scaled.green, &scaled.blue}) {
    for (float& entry : *channel) entry *= factor;
  }
  return scaled;
}

}  // namespace tw
