#pragma once

#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "model/display_hardware.hpp"

namespace tw {

// What the system last knew about one display while its Mac could describe
// it: the display's and the Mac's names when they were not placeholders, its
// hardware record, and whether it was the Mac's main display.
struct DisplayMetadata {
  std::optional<std::string> name;
  std::optional<std::string> macName;
  std::optional<DisplayHardware> hardware;
  std::optional<bool> primary;

  bool empty() const { return !name && !macName && !hardware && !primary; }

  friend bool operator==(const DisplayMetadata&, const DisplayMetadata&) = default;

  // Every member may be missing or null.
  static DisplayMetadata fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
