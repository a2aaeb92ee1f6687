#pragma once

#include <cstdint>
#include <optional>

#include "app/power/mac_power_settings_draft.hpp"

namespace tw::testing {

// A draft with the three timers set as given (absent: off), stored as they
// stand, without the normalising of `set`.
inline MacPowerSettingsDraft powerDraft(std::optional<int64_t> screenSaver, std::optional<int64_t> displayOff,
                                        std::optional<int64_t> lock) {
  MacPowerSettingsDraft out;
  out.screenSaverAfter = screenSaver;
  out.displayOffAfter = displayOff;
  out.lockDelay = lock;
  return out;
}

}  // namespace tw::testing
