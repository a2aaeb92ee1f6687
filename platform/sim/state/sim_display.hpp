#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "platform/mac/displays/displays.hpp"

namespace tw::platform::sim {

// The members of one displays.json entry that the simulated Mac itself reads.
// Decoding is strict; writes go to the JSON entry in place, so members this
// record does not name survive.
struct SimDisplay {
  uint32_t number = 0;
  std::optional<std::string> uuid;
  bool online = true;
  bool active = true;
  bool asleep = false;
  bool builtIn = false;
  std::optional<std::string> name;
  uint32_t vendor = 0;
  uint32_t model = 0;
  uint32_t serial = 0;
  double widthMM = 0;
  double heightMM = 0;
  int64_t x = 0;
  int64_t y = 0;
  int rotation = 0;
  std::optional<std::string> mirrorOf;  // the source's UUID
  std::vector<DisplayMode> modes;
  std::optional<uint32_t> currentMode;
  std::vector<RegistryService> registry;  // in the order of the file

  static SimDisplay fromJson(const json::Json& entry);

  const DisplayMode* current() const;
  // Origin plus the current mode's size, width and height swapped at 90° and 270°.
  DisplayBounds bounds() const;
  // Takes part in the arrangement: active and mirroring nothing.
  bool arranged() const { return active && !mirrorOf; }
};

DisplayMode decodeMode(const json::Json& entry);
json::Json encodeMode(const DisplayMode& mode);

}  // namespace tw::platform::sim
