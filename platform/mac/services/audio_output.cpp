#include "platform/mac/services/audio_output.hpp"

#include "platform/sim/services/sim_audio_output.hpp"

namespace tw::platform {

const AudioOutput& AudioOutput::system() {
  static const sim::SimAudioOutput facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
