#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "contracts/display_mode_option.hpp"

namespace tw {

// The captured settings of one display: its mode, where it sits, whether it
// is the main display and what it mirrors. Captures of every display are the
// states a settings change starts from, aims at and returns to.
struct DisplaySettingsCaptured {
  std::string displayUUID;
  DisplayModeOption mode;
  int32_t x = 0;  // global origin in points
  int32_t y = 0;
  bool isMain = false;
  std::optional<std::string> mirrorsDisplayUUID;  // the source's UUID; absent when it mirrors nothing

  // Every field, the whole mode record included.
  friend bool operator==(const DisplaySettingsCaptured&, const DisplaySettingsCaptured&) = default;

  static DisplaySettingsCaptured fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
