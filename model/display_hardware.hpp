#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_coding.hpp"

namespace tw {

// A panel's physical facts, carried with every screen and settings inventory.
struct DisplayHardware {
  bool builtIn = false;
  double widthMM = 0;
  double heightMM = 0;
  int64_t pixelWidth = 0;   // 0 or less: unknown
  int64_t pixelHeight = 0;  // 0 or less: unknown
  std::optional<bool> sizeEstimated;
  std::optional<std::string> pixelSizeSource;
  std::optional<std::string> physicalSizeSource;

  // The image diagonal in inches when the size is plausible (5 to 150 inches).
  std::optional<double> diagonalInches() const;

  friend bool operator==(const DisplayHardware&, const DisplayHardware&) = default;

  static DisplayHardware fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
