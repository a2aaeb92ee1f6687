#include "app/power/mac_power_settings_draft.hpp"

#include <algorithm>
#include <limits>

#include "app/power/mac_power_timeline.hpp"

namespace tw {

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

std::optional<int64_t> MacPowerSettingsDraft::value(MacPowerField field) const {
  switch (field) {
    case MacPowerField::screenSaver:
      return screenSaverAfter;
    case MacPowerField::displayOff:
      return displayOffAfter;
    case MacPowerField::lock:
      return lockDelay;
  }
  return std::nullopt;
}

void MacPowerSettingsDraft::set(MacPowerField field, std::optional<int64_t> value) {
  const int64_t maximum = MacPowerTimeline::maximum;
  switch (field) {
    case MacPowerField::screenSaver:
      screenSaverAfter = value && *value > 0 ? std::optional<int64_t>(std::min(*value, maximum)) : std::nullopt;
      return;
    case MacPowerField::displayOff:
      displayOffAfter = value ? std::optional<int64_t>(std::clamp<int64_t>(*value, 1, maximum)) : std::nullopt;
      return;
    case MacPowerField::lock:
      lockDelay = value ? std::optional<int64_t>(std::clamp<int64_t>(*value, 0, MacPowerTimeline::lockStops.back()))
                        : std::nullopt;
      return;
  }
}

std::optional<int64_t> MacPowerSettingsDraft::trigger() const {
  if (screenSaverAfter && displayOffAfter) return std::min(*screenSaverAfter, *displayOffAfter);
  return screenSaverAfter ? screenSaverAfter : displayOffAfter;
}

std::optional<int64_t> MacPowerSettingsDraft::locksAt() const {
  const auto start = trigger();
  if (!start || !lockDelay) return std::nullopt;
  return saturatingAdd(*start, *lockDelay);
}

}  // namespace tw
