#include "monitors/monitor_hud_value.hpp"

namespace tw {

MonitorHUDValue MonitorHUDValue::of(const MonitorControlState& row, bool volume) {
  return {row.id, row.displayID, row.displayTitle(), volume ? row.volume.value_or(0) : row.brightness, volume};
}

MonitorHUDValue MonitorHUDValue::updated(const MonitorControlState& row, bool volume) const {
  if (row.id != id || volume != this->volume) return *this;
  return of(row, volume);
}

}  // namespace tw
