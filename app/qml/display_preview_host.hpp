#pragma once

#include <string>

#include "contracts/display_mode_option.hpp"

namespace tw {

// The display that shows the settings window: what the text preview needs of
// it to draw text at the physical size another display would give it.
struct DisplayPreviewHost {
  std::string displayUUID;  // upper-case canonical text
  DisplayModeOption mode;   // its current mode
  double widthMM = 0;       // the panel's size as the display reports it, zero included
  double heightMM = 0;

  friend bool operator==(const DisplayPreviewHost&, const DisplayPreviewHost&) = default;
};

}  // namespace tw
