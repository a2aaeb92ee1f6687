#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "contracts/display_mode_option.hpp"
#include "model/display_hardware.hpp"

namespace tw {

// One display, with every mode it offers, as its Mac's helper reports it.
struct DisplaySettingsInventory {
  std::string screenID;  // the display's screen key: device "/" display UUID
  std::string displayUUID;
  std::string physicalID;  // physical monitor identifier with its prefix
  std::string name;
  bool isMain = false;
  bool isBuiltIn = false;
  std::optional<std::string> mirrorsDisplayUUID;
  std::optional<DisplayHardware> hardware;
  std::vector<DisplayModeOption> modes;  // in the helper's order
  std::optional<bool> isVirtual;

  // The first mode marked current, in array order.
  std::optional<DisplayModeOption> currentMode() const;
  std::optional<uint32_t> currentModeID() const;

  // The key under which this display's text-size choices are remembered: its
  // physical identity when that names the monitor, otherwise its screen key.
  std::string preferenceKey() const;

  // Texts compare under canonical equivalence.
  friend bool operator==(const DisplaySettingsInventory& a, const DisplaySettingsInventory& b);

  static DisplaySettingsInventory fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
