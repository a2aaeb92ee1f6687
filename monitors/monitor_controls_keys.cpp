// The media keys of the monitor controls.

#include <algorithm>

#include "monitors/monitor_controls.hpp"

namespace tw {

bool MonitorControls::handle(MonitorMediaKey key, std::optional<uint32_t> displayID, bool fine) {
  if (!accepting) return false;
  const auto& rows = monitors.get();
  if (key.isBrightness()) {
    if (!displayID) return false;
    const auto row = std::ranges::find_if(rows, [&](const MonitorControlState& each) { return each.displayID == *displayID; });
    if (row == rows.end() || row->builtIn || row->method == MonitorBrightnessMethod::unavailable) return false;
    const MonitorControlState target = *row;
    enqueue(target.id, key.adjusted(target.brightness, fine), false, MonitorAdjustment::delta(key.delta(fine)), true);
    return true;
  }
  const std::optional<std::string> id = audioTarget ? audioTarget() : std::nullopt;
  if (!id) return false;
  const auto row = std::ranges::find_if(rows, [&](const MonitorControlState& each) { return each.id == *id; });
  if (row == rows.end() || !row->volume) return false;
  const double volume = *row->volume;
  if (key != MonitorMediaKey::mute) {
    enqueue(*id, key.adjusted(volume, fine), true, MonitorAdjustment::delta(key.delta(fine)), true);
    return true;
  }
  // Mute remembers the level it silenced; unmuting restores it, or half
  // volume when nothing is remembered. The remembered level stays.
  double level = 0;
  if (volume > 0) {
    unmuted[*id] = volume;
  } else {
    const auto remembered = unmuted.find(*id);
    level = remembered != unmuted.end() ? remembered->second : 0.5;
  }
  enqueue(*id, level, true, MonitorAdjustment::mute(), true);
  return true;
}

}  // namespace tw
