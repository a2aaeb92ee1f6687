#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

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

  static DisplayConnectionEntry fromJson(const nlohmann::ordered_json& j);
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const DisplayConnectionEntry&, const DisplayConnectionEntry&) = default;
};

}  // namespace tw
