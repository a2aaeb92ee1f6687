#pragma once

#include <optional>

#include "platform/mac/services/audio_output.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// The sound output of a simulated Mac, from its audio.json:
// {"defaultOutput": {"id", "name", "transport" ("hdmi", "dprt", "usb ",
// "bltn"), "settableElements": [0, 1, 2], "nameStatus"} | null,
// "defaultOutputStatus"}. No default output is device 0. Every call first
// consults the faults staged under "api:audioOutput.<call>"
// (defaultOutputDevice, volumeSettable, transport, name).
class SimAudioOutput final : public AudioOutput {
 public:
  explicit SimAudioOutput(std::optional<SimHome> home) : home_(std::move(home)) {}

  Device defaultOutputDevice() const override;
  Settable volumeSettable(uint32_t device, uint32_t element) const override;
  Transport transport(uint32_t device) const override;
  Name name(uint32_t device) const override;

 private:
  std::optional<SimHome> home_;
};

}  // namespace tw::platform::sim
