#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// One row of System Settings' device-connection menu: the section header it
// stands under, the device name, its check mark (absent when it could not be
// read) and whether it may be offered. It travels as JSON between a settings
// client and the background agent.
struct DisplayConnectionEntry {
  std::string section;
  std::string title;
  std::optional<bool> checked;
  bool enabled = false;

  // The text split at every white-space character (line breaks included),
  // empty pieces dropped and the rest joined with one space; letter case
  // stays. The menu pads and wraps titles freely, so rows are told apart by
  // this form only.
  static std::string canonical(std::string_view text);
  // The canonical section, a line feed and the canonical title: two rows are
  // the same menu row exactly when their keys are equal.
  std::string key() const;

  static DisplayConnectionEntry fromJson(const nlohmann::ordered_json& j);
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const DisplayConnectionEntry&, const DisplayConnectionEntry&) = default;
};

}  // namespace tw
