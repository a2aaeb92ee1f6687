#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"

namespace tw {

// The last links line that this Mac's live edge regions confirmed, kept in
// "runtime-connections.json" of the data directory, so that a log window
// without a new line can still be answered. The uptime says how far the log
// had been read, and means something only within its boot session.
struct RuntimeConnectionCache {
  static constexpr char fileName[] = "runtime-connections.json";

  std::string owner;                          // the device that wrote it
  std::string line;                           // the whole confirmed log line
  std::vector<std::string> devices;           // the known devices then, ascending
  std::optional<double> observedThrough;      // seconds of uptime
  std::optional<std::string> bootSession;

  // The window that covers the log since `observedThrough`, when the record
  // was written in the boot session `boot`; none otherwise.
  std::optional<std::string> queryWindow(double now, const std::optional<std::string>& boot) const;

  friend bool operator==(const RuntimeConnectionCache&, const RuntimeConnectionCache&) = default;

  static RuntimeConnectionCache fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
