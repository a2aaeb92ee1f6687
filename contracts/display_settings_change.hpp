#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_coding.hpp"

namespace tw {

// One requested change of one display, sent to the display's Mac.
struct DisplaySettingsChange {
  std::string displayUUID;
  std::optional<uint32_t> modeID;
  // The mode key the requester saw; the serving side refuses the change when
  // the mode now bearing `modeID` has another key.
  std::optional<std::string> modeKey;
  std::optional<std::string> role;  // "main", "extended" or "mirror"
  std::optional<std::string> mirrorSourceUUID;

  // Texts compare under canonical equivalence.
  friend bool operator==(const DisplaySettingsChange& a, const DisplaySettingsChange& b);

  static DisplaySettingsChange fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
