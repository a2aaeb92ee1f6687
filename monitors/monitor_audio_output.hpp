#pragma once

#include <optional>
#include <string>

namespace tw {

namespace platform {
class AudioOutput;
}

// Whether the sound plays through a monitor's speakers that only DDC/CI can
// turn up or down.
struct MonitorAudioOutput {
  // The default output device's name when it is an HDMI or DisplayPort
  // connection without a volume of its own (elements 0 to 2 of the output
  // scope); nothing otherwise, and nothing when any call it needs fails.
  static std::optional<std::string> nameNeedingDDC();
  static std::optional<std::string> nameNeedingDDC(const platform::AudioOutput& audio);
};

}  // namespace tw
