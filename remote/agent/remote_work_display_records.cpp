#include "remote/agent/remote_work_display_records.hpp"

#include <cmath>

namespace tw {

bool RemoteWorkDisplayObservation::hasFiniteBounds() const {
  return std::isfinite(bounds.x) && std::isfinite(bounds.y) && std::isfinite(bounds.width) &&
         std::isfinite(bounds.height) && bounds.width >= 1 && bounds.height >= 1;
}

}  // namespace tw
