#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json_coding.hpp"
#include "contracts/raw_value.hpp"

namespace tw {

enum class DisplayRotationAction { rotate, resetAll, saveBaseline };

inline constexpr std::pair<DisplayRotationAction, std::string_view> displayRotationActionNames[] = {
    {DisplayRotationAction::rotate, "rotate"},
    {DisplayRotationAction::resetAll, "resetAll"},
    {DisplayRotationAction::saveBaseline, "saveBaseline"},
};

// One requested rotation. Which optional fields an action needs is checked by
// the helper that serves it, not by the coding.
struct DisplayRotationChange {
  DisplayRotationAction action = DisplayRotationAction::rotate;
  std::optional<std::string> displayUUID;
  std::optional<uint32_t> displayID;
  std::optional<int64_t> degrees;
  std::optional<std::string> machineID;  // absent: whichever Mac answers

  friend bool operator==(const DisplayRotationChange&, const DisplayRotationChange&) = default;

  static DisplayRotationChange fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw

// The action travels as its raw string; any other string fails to decode.
template <>
struct tw::json::Coding<tw::DisplayRotationAction>
    : tw::RawValueCoding<tw::DisplayRotationAction, tw::displayRotationActionNames> {};
