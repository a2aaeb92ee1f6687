#pragma once

#include <optional>
#include <string>

#include "base/json_coding.hpp"

namespace tw {

// A Mac's cheap change stamp. The tokens are opaque: only equality matters,
// and only within one `session` (one helper process).
struct HostObservationStamp {
  std::string session;
  std::string settings;
  std::optional<std::string> geometry;
  std::string desk;
  std::optional<std::string> shortcuts;
  std::optional<std::string> shortcutsV2;
  std::optional<std::string> shortcutsV3;
  std::optional<std::string> layoutRestoreID;
  std::optional<bool> displaysAsleep;

  friend bool operator==(const HostObservationStamp&, const HostObservationStamp&) = default;

  static HostObservationStamp fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
