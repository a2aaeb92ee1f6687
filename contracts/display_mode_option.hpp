#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "contracts/raw_value_coding.hpp"

namespace tw {

// The rendering grade of a mode; travels as its raw text.
enum class DisplayModeQuality { hiDPI, standard };

std::string rawValue(DisplayModeQuality quality);
std::optional<DisplayModeQuality> displayModeQualityFromRaw(std::string_view raw);

// One mode a display can be set to, as its Mac's helper reports it.
struct DisplayModeOption {
  uint32_t id = 0;
  int64_t width = 0;        // points
  int64_t height = 0;       // points
  int64_t pixelWidth = 0;   // rendered frame
  int64_t pixelHeight = 0;  // rendered frame
  double refreshRate = 0;   // hertz; 0 when the platform does not say
  bool isCurrent = false;
  bool isDefault = false;
  bool isUsableForDesktopGUI = false;
  std::optional<uint32_t> ioFlags;

  // Names the mode across reconnections, where ids change: "WxH@PWxPH".
  std::string stableKey() const;
  // "W × H" with the multiplication sign.
  std::string logicalSizeLabel() const;
  bool isValid() const;
  bool isHiDPI() const;
  DisplayModeQuality quality() const;

  friend bool operator==(const DisplayModeOption&, const DisplayModeOption&) = default;

  static DisplayModeOption fromJson(const json::Json& j);
  json::Json toJson() const;
};

template <>
struct json::Coding<DisplayModeQuality> : json::RawValueCoding<DisplayModeQuality, displayModeQualityFromRaw> {};

}  // namespace tw
