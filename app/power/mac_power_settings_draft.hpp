#pragma once

#include <cstdint>
#include <optional>

#include "app/power/mac_power_field.hpp"

namespace tw {

// The timers of one Mac for one power source as the power editor edits them.
// Seconds; an absent timer is off (the event happens only manually).
struct MacPowerSettingsDraft {
  std::optional<int64_t> screenSaverAfter = 300;
  std::optional<int64_t> displayOffAfter = 600;
  std::optional<int64_t> lockDelay = 60;  // counted from the trigger
  bool keepWorking = true;                // no system sleep while off or locked

  std::optional<int64_t> value(MacPowerField field) const;

  // Stores `value` into the field, normalised: a screen saver at 0 or below is
  // off, a display-off time lies in 1 … 10800, a lock delay in 0 … 28800.
  // Any 64-bit value is taken without overflow.
  void set(MacPowerField field, std::optional<int64_t> value);

  // The earlier of the screen saver and the display off: when the lock delay
  // starts to count.
  std::optional<int64_t> trigger() const;
  // When the Mac locks; saturates rather than overflowing.
  std::optional<int64_t> locksAt() const;

  friend bool operator==(const MacPowerSettingsDraft&, const MacPowerSettingsDraft&) = default;
};

// a + b clamped to the 64-bit range.
int64_t saturatingAdd(int64_t a, int64_t b);

}  // namespace tw
