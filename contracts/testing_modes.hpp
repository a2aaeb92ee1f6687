#pragma once

// Builds display modes for tests: a usable 60 Hz desktop mode of the given
// point and pixel sizes. Tests change the fields they care about.

#include <cstdint>

#include "contracts/display_mode_option.hpp"

namespace tw::testing {

inline DisplayModeOption makeMode(int64_t width, int64_t height, int64_t pixelWidth, int64_t pixelHeight,
                                  uint32_t id = 1) {
  DisplayModeOption m;
  m.id = id;
  m.width = width;
  m.height = height;
  m.pixelWidth = pixelWidth;
  m.pixelHeight = pixelHeight;
  m.refreshRate = 60;
  m.isUsableForDesktopGUI = true;
  return m;
}

}  // namespace tw::testing
