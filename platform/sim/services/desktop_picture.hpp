#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The system's default desktop picture, which views fall back to when the
// user set none.
inline constexpr std::string_view kDefaultDesktopPicturePath = "/System/Library/Desktop Pictures/Sonoma.heic";

// The simulated Mac's default desktop picture: a small landscape, a warm
// sky over two ranges of hills, as PNG bytes (its readers decode no HEIC, so
// the file holds PNG under its usual name).
std::string defaultDesktopPicturePng();
// The picture's size in pixels.
inline constexpr uint32_t kDefaultDesktopPictureWidth = 160;
inline constexpr uint32_t kDefaultDesktopPictureHeight = 100;

// Writes the default desktop picture into the Mac's `system/` folder.
Expected<void> writeDefaultDesktopPicture(const SimHome& home);

}  // namespace tw::platform::sim
