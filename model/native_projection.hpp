#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "model/screen.hpp"

namespace tw {

// Where macOS had each display when a physical arrangement was captured:
// physical monitor identifier to the display, whose `frame` is its native frame.
struct NativeProjection {
  // The state of a projection whose cross-Mac links still have to be put in place.
  static constexpr std::string_view routingPending = "routingPending";

  std::string state{routingPending};
  std::optional<std::string> anchorPhysicalID;  // absent when `screens` is empty
  std::map<std::string, Screen> screens;

  friend bool operator==(const NativeProjection&, const NativeProjection&) = default;

  static NativeProjection fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
