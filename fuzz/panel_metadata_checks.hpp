#pragma once

// What any panel metadata a reader hands out must satisfy, whatever the
// bytes it came from: only plausible sizes, each with its source label.

#include "fuzz/fuzz_support.hpp"
#include "observation/display_panel_metadata.hpp"

namespace tw::fuzz {

inline void requirePlausible(const DisplayPanelMetadata& metadata) {
  const bool physical = metadata.widthMM.has_value();
  require(metadata.heightMM.has_value() == physical && metadata.physicalSizeSource.has_value() == physical,
          "a physical size comes whole, with its source");
  require(!physical || DisplayPanelMetadata::physicalSize(metadata.widthMM, metadata.heightMM),
          "a physical size is plausible");
  const bool pixels = metadata.pixelWidth.has_value();
  require(metadata.pixelHeight.has_value() == pixels && metadata.pixelSizeSource.has_value() == pixels,
          "a pixel size comes whole, with its source");
  require(!pixels || DisplayPanelMetadata::pixels(metadata.pixelWidth, metadata.pixelHeight),
          "a pixel size is plausible");
}

}  // namespace tw::fuzz
