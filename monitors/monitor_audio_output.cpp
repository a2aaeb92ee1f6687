#include "monitors/monitor_audio_output.hpp"

#include "platform/mac/services/audio_output.hpp"

namespace tw {

std::optional<std::string> MonitorAudioOutput::nameNeedingDDC() {
  return nameNeedingDDC(platform::AudioOutput::system());
}

std::optional<std::string> MonitorAudioOutput::nameNeedingDDC(const platform::AudioOutput& audio) {
  using platform::AudioOutput;
  const AudioOutput::Device device = audio.defaultOutputDevice();
  if (device.status != 0 || device.id == 0) return std::nullopt;
  for (uint32_t element = 0; element <= 2; ++element) {
    const AudioOutput::Settable settable = audio.volumeSettable(device.id, element);
    if (settable.status == 0 && settable.settable) return std::nullopt;  // the device sets its own volume
  }
  const AudioOutput::Transport transport = audio.transport(device.id);
  if (transport.status != 0 ||
      (transport.type != AudioOutput::transportHDMI && transport.type != AudioOutput::transportDisplayPort)) {
    return std::nullopt;
  }
  const AudioOutput::Name name = audio.name(device.id);
  if (name.status != 0) return std::nullopt;
  return name.name;
}

}  // namespace tw
