#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_coding.hpp"
#include "contracts/display_mode_option.hpp"
#include "contracts/raw_value_coding.hpp"

namespace tw {

// The kind of outcome a text-size plan gives one display; travels as its raw text.
enum class DisplayTextSizeMatchStatus { matched, nearest, individual, missingMetadata, mirrored, unavailable };

std::string rawValue(DisplayTextSizeMatchStatus status);
std::optional<DisplayTextSizeMatchStatus> displayTextSizeMatchStatusFromRaw(std::string_view raw);

// What a text-size plan chose for one display, and why. Built in memory only.
struct DisplayTextSizeMatch {
  std::string screenID;
  std::string preferenceKey;  // the display's key among the planned displays
  std::optional<DisplayModeOption> mode;
  std::optional<double> targetMMPerPoint;  // the same in every match of one plan
  std::optional<double> actualMMPerPoint;
  std::optional<double> mismatchPercent;  // signed: above zero is larger than the target
  DisplayTextSizeMatchStatus status = DisplayTextSizeMatchStatus::unavailable;
  std::string reason;  // one fixed sentence per kind of outcome

  const std::string& id() const { return screenID; }
  std::optional<std::string> notice() const { return reason; }
  // Height of 13-point text on the glass.
  std::optional<double> estimated13PointHeightMM() const;
  std::optional<double> differencePercent() const { return mismatchPercent; }

  // Texts compare under canonical equivalence.
  friend bool operator==(const DisplayTextSizeMatch& a, const DisplayTextSizeMatch& b);
};

template <>
struct json::Coding<DisplayTextSizeMatchStatus>
    : json::RawValueCoding<DisplayTextSizeMatchStatus, displayTextSizeMatchStatusFromRaw> {};

}  // namespace tw
