#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_coding.hpp"

namespace tw {

// The rotation state of one Mac's displays, in its helper's order: the same
// displays in another order are another snapshot.
struct DisplayRotationSnapshot {
  struct Display {
    std::string uuid;
    uint32_t number = 0;  // the value a change names as `displayID`
    int64_t degrees = 0;

    friend bool operator==(const Display&, const Display&) = default;
    static Display fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  std::string machineID;
  std::vector<Display> displays;

  // The angle every display shares; none without displays or when two differ.
  std::optional<int64_t> uniformDegrees() const;
  // The first display whose UUID is `uuid` in any letter case (helpers and
  // the display list may spell it differently), or null.
  const Display* display(std::string_view uuid) const;

  friend bool operator==(const DisplayRotationSnapshot&, const DisplayRotationSnapshot&) = default;

  static DisplayRotationSnapshot fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
