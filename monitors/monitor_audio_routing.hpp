#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitors/monitor_control_state.hpp"

namespace tw {

// Which monitor's speakers an audio output is.
struct MonitorAudioRouting {
  // The id of the one external row with a volume whose name matches the
  // output's name, ignoring letter case, accents, spaces, punctuation and
  // symbols; nothing when none or several match, or the name has no letter
  // or digit.
  static std::optional<std::string> target(std::string_view outputName, const std::vector<MonitorControlState>& monitors);

  // The text compared: canonically decomposed, without non-spacing marks,
  // case-folded, letters and numbers only.
  static std::u32string folded(std::string_view text);
};

}  // namespace tw
