#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_coding.hpp"

namespace tw {

// One display of the owner Mac as it stood when a publication plan was made.
// Written inside plans and permits; the two optional fields are left out when
// unknown, so that a decoded screen writes back the same bytes.
struct ControlPublicationScreen {
  std::string ownerID;      // device key of the Mac that owns the display
  std::string screenID;     // the owner's device key, "/" and the display UUID
  std::string displayUUID;
  std::optional<uint32_t> displayID;  // the window system's display number
  std::optional<int64_t> rotation;    // degrees

  friend bool operator==(const ControlPublicationScreen&, const ControlPublicationScreen&) = default;

  // Presence and types only; values are judged by the plan's own checks.
  static ControlPublicationScreen fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
