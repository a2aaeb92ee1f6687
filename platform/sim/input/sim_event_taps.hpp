#pragma once

#include <optional>

#include "base/json_coding.hpp"
#include "platform/mac/input/event_taps.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// Event taps of the simulated Mac: each is a registration in input.json's
// "taps" with its location ("hid" or "session"), placement ("head" or
// "tail"), "listenOnly" and mask, and a datagram socket on which
// `tarnwick-sim input` delivers the events (and the "disabled" notices of
// `input disable-taps`). An active tap is asked about each event, and
// `tarnwick-sim input` waits "tapTimeoutMs" for its answer. None without
// listen access (an active tap: without Accessibility trust), or with the
// fault "api:eventTaps.create"; no source with "api:eventTaps.source".
// An active tap answers pass, swallow or modified (the changed type and
// location); enabling a tap the system disabled clears its "disabledBy".
class SimEventTaps final : public EventTaps {
 public:
  explicit SimEventTaps(std::optional<SimHome> home) : home_(std::move(home)) {}
  std::unique_ptr<EventTap> create(const std::string& bundleID, TapLocation location, TapPlacement placement,
                                   bool listenOnly, uint64_t mask) override;
  // input.json's "modifiers".
  uint64_t modifierFlags() override;
  // input.json's "heldButtons" and "heldKeys": what `input button <n>
  // --down` and `input key <k> --down` hold until their --up.
  bool buttonDown(int button) override;
  bool keyDown(int keyCode) override;

 private:
  std::optional<SimHome> home_;
};

// The fields of a tap event as the simulated system sends them.
TapEvent tapEventFrom(const json::Json& message);

}  // namespace tw::platform::sim
