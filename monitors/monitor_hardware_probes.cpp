// The probes of the monitor hardware: gamma tables, validity, the built-in
// brightness, DDC reads and the panel identity behind an AV service. What
// they read comes from devices, so every length is checked before any index.

#include <array>
#include <cmath>

#include "monitors/monitor_hardware.hpp"
#include "observation/display_panel_metadata.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/displays/gamma.hpp"

namespace tw {

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kMaximumGammaCapacity = 4096;
constexpr auto kBetweenRequestWrites = 10ms;
constexpr auto kBeforeFirstRead = 50ms;
constexpr auto kBeforeSecondRead = 160ms;

// Finite and not negative; negative zero passes.
bool usableGammaSample(float sample) { return std::isfinite(sample) && sample >= 0; }

std::optional<std::vector<float>> cutGammaChannel(const std::vector<float>& channel, size_t count) {
  if (channel.size() < count) return std::nullopt;
  std::vector<float> cut(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(count));
  for (float sample : cut) {
    if (!usableGammaSample(sample)) return std::nullopt;
  }
  return cut;
}

// A level the built-in brightness service may report: finite, 0 to 1, with
// negative zero as 0.
std::optional<double> builtInLevel(float level) {
  if (!std::isfinite(level) || level < 0 || level > 1) return std::nullopt;
  return level == 0 ? 0.0 : static_cast<double>(level);
}

}  // namespace

std::optional<MonitorGammaTables> MonitorHardware::gamma(uint32_t display) const {
  const uint32_t capacity = facilities_.gamma->capacity(display);
  if (capacity == 0 || capacity > kMaximumGammaCapacity) return std::nullopt;
  const platform::GammaReading reading = facilities_.gamma->read(display, capacity);
  if (reading.status != platform::Gamma::success || reading.sampleCount == 0) return std::nullopt;
  const size_t count = std::min<size_t>(capacity, reading.sampleCount);
  auto red = cutGammaChannel(reading.red, count);
  auto green = cutGammaChannel(reading.green, count);
  auto blue = cutGammaChannel(reading.blue, count);
  if (!red || !green || !blue) return std::nullopt;
  return MonitorGammaTables{std::move(*red), std::move(*green), std::move(*blue)};
}

bool MonitorHardware::valid(const Display& display) const {
  const auto facts = facilities_.displays->facts(display.id);
  return facts && facts->online && facts->uuid && *facts->uuid == display.uuid && !facts->asleep;
}

std::optional<double> MonitorHardware::nativeBrightness(uint32_t display) const {
  if (!symbols_.getBrightness || !symbols_.setBrightness) return std::nullopt;
  float level = 0;
  if (symbols_.getBrightness(display, &level) != 0) return std::nullopt;
  return builtInLevel(level);
}

std::optional<MonitorDDC::Reading> MonitorHardware::ddcRead(const platform::AvService& service, uint8_t code) const {
  if (!symbols_.writeI2C || !symbols_.readI2C) return std::nullopt;
  for (const bool legacy : {false, true}) {
    const auto request = MonitorDDC::request(code, legacy);
    const auto writeTwice = [&] {
      if (symbols_.writeI2C(service, MonitorDDC::chipAddress, MonitorDDC::requestAddress, request) != 0) return false;
      pause(kBetweenRequestWrites);
      return symbols_.writeI2C(service, MonitorDDC::chipAddress, MonitorDDC::requestAddress, request) == 0;
    };
    const auto readReply = [&]() -> std::optional<MonitorDDC::Reading> {
      std::array<uint8_t, MonitorDDC::replyLength> buffer{};
      if (symbols_.readI2C(service, MonitorDDC::chipAddress, MonitorDDC::replyOffset, buffer) != 0) return std::nullopt;
      return MonitorDDC::ioAVReply(buffer, code);
    };
    // A refused request write ends the whole read: the bus is not there.
    if (!writeTwice()) return std::nullopt;
    pause(kBeforeFirstRead);
    if (auto reading = readReply()) return reading;
    if (!writeTwice()) return std::nullopt;
    pause(kBeforeSecondRead);
    if (auto reading = readReply()) return reading;
  }
  return std::nullopt;
}

std::optional<DisplayPanelIdentity> MonitorHardware::serviceIdentity(const platform::AvService& service) const {
  if (!symbols_.copyEDID) return std::nullopt;
  std::vector<uint8_t> edid;
  if (symbols_.copyEDID(service, &edid) != 0 || edid.empty()) return std::nullopt;
  const auto metadata = DisplayPanelMetadata::edid(edid);
  if (!metadata) return std::nullopt;
  return metadata->identity;
}

}  // namespace tw
