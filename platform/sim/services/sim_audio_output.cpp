#include "platform/sim/services/sim_audio_output.hpp"

#include "platform/sim/state/faults.hpp"
#include "platform/sim/state/state_file.hpp"

namespace tw::platform::sim {

namespace {

// kAudioHardwareBadObjectError ('!obj'): no such device.
constexpr int32_t kAudioBadObject = 560947818;

// The default output's record, when the call may answer about `device`;
// otherwise the status it fails with.
struct AudioRead {
  int32_t status = 0;
  json::Json output;
};

AudioRead readOutput(const std::optional<SimHome>& home, const char* call, std::optional<uint32_t> device) {
  if (!home) return {kAudioBadObject, nullptr};
  FaultSubject subject;
  if (device) subject.fields["device"] = std::to_string(*device);
  const ApiFault fault = consultApiFault(*home, std::string("api:audioOutput.") + call, subject);
  if (fault.failedStatus) return {*fault.failedStatus, nullptr};
  auto document = readStateFile(home->path("audio.json"));
  if (!document) return {kAudioBadObject, nullptr};
  const json::Json status = document->value("defaultOutputStatus", json::Json(0));
  if (!device && status.is_number_integer() && status.get<int64_t>() != 0) {
    return {static_cast<int32_t>(status.get<int64_t>()), nullptr};
  }
  json::Json output = document->value("defaultOutput", json::Json());
  if (!output.is_object()) output = nullptr;
  if (device && (output.is_null() || output.value("id", json::Json()) != *device)) return {kAudioBadObject, nullptr};
  return {0, std::move(output)};
}

}  // namespace

AudioOutput::Device SimAudioOutput::defaultOutputDevice() const {
  const AudioRead read = readOutput(home_, "defaultOutputDevice", std::nullopt);
  if (read.status != 0) return {read.status, 0};
  return {0, read.output.is_null() ? 0 : read.output.value("id", uint32_t{0})};
}

AudioOutput::Settable SimAudioOutput::volumeSettable(uint32_t device, uint32_t element) const {
  const AudioRead read = readOutput(home_, "volumeSettable", device);
  if (read.status != 0) return {read.status, false};
  for (const auto& settable : read.output.value("settableElements", json::Json::array())) {
    if (settable == element) return {0, true};
  }
  return {0, false};
}

AudioOutput::Transport SimAudioOutput::transport(uint32_t device) const {
  const AudioRead read = readOutput(home_, "transport", device);
  if (read.status != 0) return {read.status, 0};
  const std::string text = read.output.value("transport", std::string());
  if (text.size() != 4) return {0, 0};
  const char code[5] = {text[0], text[1], text[2], text[3], 0};
  return {0, platform::fourCharCode(code)};
}

AudioOutput::Name SimAudioOutput::name(uint32_t device) const {
  const AudioRead read = readOutput(home_, "name", device);
  if (read.status != 0) return {read.status, std::nullopt};
  const json::Json status = read.output.value("nameStatus", json::Json(0));
  if (status.is_number_integer() && status.get<int64_t>() != 0) {
    return {static_cast<int32_t>(status.get<int64_t>()), std::nullopt};
  }
  const json::Json name = read.output.value("name", json::Json());
  return {0, name.is_string() ? std::optional(name.get<std::string>()) : std::nullopt};
}

}  // namespace tw::platform::sim

namespace tw::platform {

const AudioOutput& AudioOutput::system() {
  static const sim::SimAudioOutput facility(sim::SimHome::ofThisProcess());
  return facility;
}

}  // namespace tw::platform
