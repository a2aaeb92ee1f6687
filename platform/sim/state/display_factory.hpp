#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"

namespace tw::platform::sim {

// One mode of a new display, in points and pixels.
struct ModeSpec {
  int64_t width = 0;
  int64_t height = 0;
  double hz = 60;
  int64_t pixelWidth = 0;
  int64_t pixelHeight = 0;
  bool lowResDuplicate = false;
};

// What a display plugged into the simulated Mac is: absent UUID and serial
// are drawn at random. The first mode is the default and the current one.
struct DisplaySpec {
  bool builtIn = false;
  std::optional<std::string> uuid;
  uint32_t vendor = 0;
  uint32_t model = 0;
  std::optional<uint32_t> serial;
  double widthMM = 0;
  double heightMM = 0;
  std::vector<ModeSpec> modes;
  std::optional<std::string> name;
  bool edid = false;  // states an EDID block
};

// A laptop's built-in panel: 1512 × 982 points at 2×, 120 Hz.
DisplaySpec builtInPanel();
// A 27-inch monitor: 2560 × 1440 at 60 Hz, with an EDID.
DisplaySpec externalMonitor();

// The name a display shows in the user's language: the system names its own
// built-in panel in the first of the preferred languages it has the name in
// (English or Korean here), while a monitor keeps the name it reports.
std::string displayNameIn(const std::string& name, const std::vector<std::string>& languages);

// "WxH@Hz" or "WxH@Hz/PWxPH" (pixels default to the points).
Expected<ModeSpec> parseModeSpec(std::string_view text);

// A complete displays.json entry with every member at its default, placed at `origin`.
Expected<json::Json> makeDisplayEntry(const DisplaySpec& entry, uint32_t number, int64_t x, int64_t y);

}  // namespace tw::platform::sim
