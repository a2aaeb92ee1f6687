#pragma once

// Builds display modes for tests: a usable 60 Hz desktop mode of the given
// point and pixel sizes. Tests change the fields they care about.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contracts/display_mode_option.hpp"
#include "contracts/display_settings_inventory.hpp"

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

// `count` modes with the ids 1 to `count`, each wider than the one before;
// the one at index `current`, when given, is the current mode.
inline std::vector<DisplayModeOption> makeModes(size_t count, std::optional<size_t> current) {
  std::vector<DisplayModeOption> modes;
  for (size_t index = 0; index < count; ++index) {
    const auto id = static_cast<uint32_t>(index + 1);
    DisplayModeOption mode = makeMode(800 + id, 600, 1600 + 2 * id, 1200, id);
    mode.isCurrent = current == index;
    modes.push_back(mode);
  }
  return modes;
}

// A display "Panel" of the device "mac-a" with `modes`.
inline DisplaySettingsInventory makeInventory(std::string uuid, std::vector<DisplayModeOption> modes) {
  DisplaySettingsInventory inventory;
  inventory.screenID = "mac-a/" + uuid;
  inventory.physicalID = "edid:" + uuid;
  inventory.displayUUID = std::move(uuid);
  inventory.name = "Panel";
  inventory.modes = std::move(modes);
  return inventory;
}

}  // namespace tw::testing
