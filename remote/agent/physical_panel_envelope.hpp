#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_coding.hpp"
#include "remote/agent/physical_panel_request.hpp"

namespace tw::RemotePhysicalPanelProvider {

// The longest line of the panel children's line protocols, line feed not counted.
inline constexpr size_t maximumLine = 32'767;

// The first line that starts a panel worker or watchdog: who sends it and
// the one request the child serves.
struct Envelope {
  int32_t parentPID = 0;
  PhysicalPanelRequest request;

  friend bool operator==(const Envelope&, const Envelope&) = default;

  static Envelope fromJson(const json::Json& j);
  json::Json toJson() const;
};

// A worker's word to its watchdog: "claim" a panel before it is slept, or
// "disarm" once every slept panel is awake again.
struct WatchMessage {
  static constexpr std::string_view claim = "claim";
  static constexpr std::string_view disarm = "disarm";

  std::string operation;
  std::optional<PhysicalPanelChoice> panel;

  friend bool operator==(const WatchMessage&, const WatchMessage&) = default;

  static WatchMessage fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw::RemotePhysicalPanelProvider
