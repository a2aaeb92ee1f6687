#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"

namespace tw {

// The observed state of the work display, kept to notice that it changed
// while panels sleep.
struct PhysicalPanelWorkState {
  std::string uuid;
  std::string fingerprint;  // changes with the display's identity, frame, rotation or mode

  friend bool operator==(const PhysicalPanelWorkState&, const PhysicalPanelWorkState&) = default;

  static PhysicalPanelWorkState fromJson(const json::Json& j);
  json::Json toJson() const;
};

// What a transport reports of one panel before it is touched (not encoded).
struct PhysicalPanelInfo {
  bool external = false;     // an external monitor
  bool independent = false;  // addressable on its own
  uint16_t power = 0;        // the current power-mode value
  uint16_t maximum = 0;      // the largest power-mode value the panel reports

  friend bool operator==(const PhysicalPanelInfo&, const PhysicalPanelInfo&) = default;
};

// The outcome of a request, the worker's result line. `state` is one of
// "active", "qualified", "ended", "recoveryFailed", "rejected" and
// "recoveryUnknown".
struct PhysicalPanelResult {
  std::string state;
  std::vector<std::string> panels;            // the request's panel UUIDs, in request order
  std::vector<std::string> recoveryFailures;  // panels whose waking could not be confirmed
  std::optional<std::string> reason;          // why the lease ended

  friend bool operator==(const PhysicalPanelResult&, const PhysicalPanelResult&) = default;

  static PhysicalPanelResult fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
