#pragma once

#include <optional>

#include "base/json_coding.hpp"
#include "platform/event_taps.hpp"
#include "platform/sim/sim_home.hpp"

namespace tw::platform::sim {

// Listen-only session taps of the simulated Mac: each is a registration in
// input.json's "taps" with its mask and a datagram socket on which
// `tarnwick-sim input` delivers the events (and the "disabled" notices of
// `input disable-taps`). None without listen access (an active tap: without
// Accessibility trust), or with the fault
// "api:eventTaps.create"; no source with "api:eventTaps.source".
class SimEventTaps final : public EventTaps {
 public:
  explicit SimEventTaps(std::optional<SimHome> home) : home_(std::move(home)) {}
  std::unique_ptr<EventTap> createListenOnlySessionTap(const std::string& bundleID, uint64_t mask) override;
  // Registered with "location" "hid" and "listenOnly" false: `tarnwick-sim
  // input` asks it about each event and waits "tapTimeoutMs" for its answer.
  std::unique_ptr<EventTap> createActiveHidTap(const std::string& bundleID, uint64_t mask) override;
  // input.json's "modifiers".
  uint64_t modifierFlags() override;

 private:
  std::optional<SimHome> home_;
};

// The fields of a tap event as the simulated system sends them.
TapEvent tapEventFrom(const json::Json& message);

}  // namespace tw::platform::sim
