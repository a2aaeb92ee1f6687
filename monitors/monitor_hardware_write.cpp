// Writing one display's brightness or speaker volume: over DDC/CI, through
// the built-in brightness service, or by dimming its gamma tables.

#include <qcoro/qcorofuture.h>

#include <cmath>

#include "monitors/monitor_brightness_ramp.hpp"
#include "monitors/monitor_hardware.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/displays/gamma.hpp"

namespace tw {

namespace {

using namespace std::chrono_literals;

constexpr auto kAfterSetVcpWrite = 10ms;
constexpr auto kBeforeReadBack = 60ms;
constexpr double kNativeTolerance = 1.0 / 65535;
constexpr double kExpectedTolerance = 0.000001;

const char* const kConnectionChanged = "디스플레이 연결이 변경되었습니다. 다시 열어 주세요.";
const char* const kConnectionChangedDuringWrite = "디스플레이 연결이 변경되었습니다.";
const char* const kControlUnavailable = "이 모니터의 제어 기능을 사용할 수 없습니다.";
const char* const kBrightnessUnavailable = "이 화면은 밝기를 조절할 수 없습니다.";
const char* const kCurrentValueChanged = "모니터의 현재 값이 변경되었습니다.";
const char* const kNativeRefused = "밝기를 변경할 수 없습니다.";

MonitorError failure(const char* phase, const char* message, std::optional<double> expected,
                     std::optional<double> observed = std::nullopt, bool retryable = false) {
  return MonitorControlFailure{phase, message, expected, observed, 1, retryable};
}

MonitorError refusal(const char* message) { return QuorvaneError(message); }

}  // namespace

std::string MonitorHardware::ddcKey(const std::string& id, bool volume) {
  return id + (volume ? "/volume" : "/brightness");
}

QCoro::Task<Expected<double, MonitorError>> MonitorHardware::write(std::string id, double level, bool volume,
                                                                   bool verify) {
  auto job = queue_.run([this, id = std::move(id), level, volume, verify]() -> Expected<double, MonitorError> {
    auto written = writeNow(id, level, volume, verify, std::nullopt, 0, std::nullopt, {}, std::nullopt);
    if (!written) (void)burst_.take(ddcKey(id, volume));
    return written;
  });
  auto result = co_await job;
  co_return result;
}

Expected<double, MonitorError> MonitorHardware::writeNow(const std::string& id, double level, bool volume, bool verify,
                                                         std::optional<double> transitionFrom, uint64_t ticket,
                                                         std::optional<double> startedAt, const Admission& admission,
                                                         std::optional<double> expected) {
  const Admission admit = admission ? admission : Admission([]() -> Expected<void, MonitorError> { return {}; });
  if (!volume && !transitionFrom) carry_.discard(id);
  const auto found = endpoints_.find(id);
  if (closed_ || !std::isfinite(level) || level < 0 || level > 1 || found == endpoints_.end() ||
      !valid(found->second.display)) {
    return Unexpected{refusal(kConnectionChanged)};
  }
  if (!volume && found->second.method == MonitorBrightnessMethod::software) (void)recoverNativeEndpoint(id);
  const Endpoint endpoint = endpoints_.at(id);
  const uint8_t code = volume ? MonitorDDC::volumeCode : MonitorDDC::brightnessCode;

  if (expected) {
    std::optional<double> current;
    if ((volume || endpoint.method == MonitorBrightnessMethod::ddc) && endpoint.service) {
      if (const auto reading = ddcRead(*endpoint.service, code)) {
        current = static_cast<double>(reading->current) / reading->maximum;
      }
    }
    if (!current && !volume) current = currentLevel(endpoint);
    if (!current || std::fabs(*current - *expected) > kExpectedTolerance) return Unexpected{refusal(kCurrentValueChanged)};
    if (auto admitted = admit(); !admitted) return Unexpected{admitted.error()};
  }

  if (volume) {
    if (!endpoint.service || !endpoint.volumeMax) return Unexpected{refusal(kControlUnavailable)};
    return writeDdc(endpoint, true, level, *endpoint.volumeMax, verify || expected, transitionFrom, ticket, startedAt,
                    admit);
  }
  switch (endpoint.method) {
    case MonitorBrightnessMethod::ddc:
      if (!endpoint.service) return Unexpected{refusal(kControlUnavailable)};
      return writeDdc(endpoint, false, level, endpoint.brightnessMax, verify || expected, transitionFrom, ticket,
                      startedAt, admit);
    case MonitorBrightnessMethod::native:
      return writeNative(endpoint, level, admit, expected);
    case MonitorBrightnessMethod::software:
      return writeSoftware(endpoint, level, verify, admit, expected);
    case MonitorBrightnessMethod::unavailable:
      break;
  }
  return Unexpected{refusal(kBrightnessUnavailable)};
}

std::optional<double> MonitorHardware::currentLevel(const Endpoint& endpoint) const {
  switch (endpoint.method) {
    case MonitorBrightnessMethod::native:
      return nativeBrightness(endpoint.display.id);
    case MonitorBrightnessMethod::software: {
      const auto tables = gamma(endpoint.display.id);
      if (!tables) return std::nullopt;
      const auto owned = dimming_.find(endpoint.display.uuid);
      return owned != dimming_.end() && owned->second.applied == *tables ? owned->second.level : 1.0;
    }
    default:
      return std::nullopt;
  }
}

bool MonitorHardware::samePanel(const Endpoint& endpoint) const {
  const auto identity = serviceIdentity(*endpoint.service);
  const auto facts = facilities_.displays->facts(endpoint.display.id);
  return identity && facts && *identity == DisplayPanelIdentity(facts->vendor, facts->model, facts->serial);
}

Expected<double, MonitorError> MonitorHardware::writeDdc(const Endpoint& endpoint, bool volume, double level,
                                                         uint16_t maximum, bool verify,
                                                         std::optional<double> transitionFrom, uint64_t ticket,
                                                         std::optional<double> startedAt, const Admission& admit) {
  const std::string& id = endpoint.display.uuid;
  if (!symbols_.writeI2C || !samePanel(endpoint)) return Unexpected{refusal(kControlUnavailable)};
  const platform::AvService& service = *endpoint.service;
  const uint16_t raw = MonitorDDC::value(level, maximum);
  const uint8_t code = volume ? MonitorDDC::volumeCode : MonitorDDC::brightnessCode;
  const double target = static_cast<double>(raw) / maximum;
  const std::string key = ddcKey(id, volume);

  const auto send = [&](uint16_t value) -> Expected<void, MonitorError> {
    if (!valid(endpoint.display) || !samePanel(endpoint)) return Unexpected{refusal(kConnectionChangedDuringWrite)};
    const auto frame = MonitorDDC::write(code, value);
    bool accepted = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (auto admitted = admit(); !admitted) return Unexpected{admitted.error()};
      accepted = symbols_.writeI2C(service, MonitorDDC::chipAddress, MonitorDDC::requestAddress, frame) == 0 || accepted;
      pause(kAfterSetVcpWrite);
    }
    if (!accepted) return Unexpected{failure("write", "모니터가 변경을 받지 못했습니다.", target, std::nullopt, true)};
    return {};
  };

  if (!volume && transitionFrom) {
    const auto ramp = MonitorBrightnessRamp::run(
        *transitionFrom, target, maximum, startedAt, [this] { return uptime(); },
        [this](double seconds) {
          const auto micros = static_cast<int64_t>(seconds * 1'000'000);
          pause(std::chrono::microseconds(std::max<int64_t>(micros, 1)));
        },
        [this, &id, ticket] { return transition_.interrupted(id, ticket); }, send);
    if (!ramp) return Unexpected{ramp.error()};
    if (ramp->interrupted) {
      if (!transition_.stopped()) {
        carry_.record(id, ramp->remaining, ramp->writes == 0 ? startedAt : std::nullopt);
      }
      burst_.record(key, ramp->level, uptime());
      if (ramp->writes >= 1) lastOwnedBrightness_[id] = ramp->level;
      return ramp->level;
    }
  } else if (auto sent = send(raw); !sent) {
    return Unexpected{sent.error()};
  }

  if (verify) {
    (void)burst_.take(key);
    pause(kBeforeReadBack);
    const auto reading = ddcRead(service, code);
    if (!reading) return Unexpected{failure("confirm", "모니터의 적용 결과를 확인할 수 없습니다.", target)};
    const double read = static_cast<double>(reading->current) / reading->maximum;
    if (reading->current != raw) return Unexpected{failure("confirm", "모니터의 적용 결과를 확인할 수 없습니다.", target, read)};
    if (!volume) lastOwnedBrightness_[id] = read;
    return read;
  }
  burst_.record(key, target, uptime());
  if (!volume) lastOwnedBrightness_[id] = target;
  return target;
}

Expected<double, MonitorError> MonitorHardware::writeNative(const Endpoint& endpoint, double level,
                                                            const Admission& admit, std::optional<double> expected) {
  if (!symbols_.setBrightness) return Unexpected{refusal(kNativeRefused)};
  if (auto admitted = admit(); !admitted) return Unexpected{admitted.error()};
  if (symbols_.setBrightness(endpoint.display.id, static_cast<float>(level)) != 0) {
    return Unexpected{failure("write", kNativeRefused, level, std::nullopt, true)};
  }
  const auto read = nativeBrightness(endpoint.display.id);
  if (!read) return Unexpected{failure("confirm", "밝기 적용 결과를 확인할 수 없습니다.", level)};
  if (expected && std::fabs(*read - level) > kNativeTolerance) {
    return Unexpected{failure("confirm", "밝기 적용 값이 요청과 다릅니다.", level, *read)};
  }
  lastOwnedBrightness_[endpoint.display.uuid] = *read;
  return *read;
}

Expected<double, MonitorError> MonitorHardware::writeSoftware(const Endpoint& endpoint, double level, bool verify,
                                                              const Admission& admit, std::optional<double> expected) {
  const std::string& id = endpoint.display.uuid;
  const auto current = gamma(endpoint.display.id);
  if (!current) return Unexpected{refusal(kBrightnessUnavailable)};
  const auto owned = dimming_.find(id);
  const MonitorGammaTables base = owned != dimming_.end() ? owned->second.baseline(*current) : *current;
  const MonitorGammaTables tables = base.dimmed(level);
  if (auto admitted = admit(); !admitted) return Unexpected{admitted.error()};
  if (facilities_.gamma->write(endpoint.display.id, tables.red, tables.green, tables.blue) != platform::Gamma::success) {
    return Unexpected{failure("write", "이 화면에서 소프트웨어 감광을 적용할 수 없습니다.", level, std::nullopt, true)};
  }
  // The tables are set from here on: record them before any check can fail,
  // so that a later read and close still know them as this object's.
  const auto readback = gamma(endpoint.display.id);
  dimming_.insert_or_assign(id, MonitorDimming{base, readback ? *readback : tables, level});
  if (!readback) return Unexpected{failure("confirm", "소프트웨어 감광 적용 결과를 확인할 수 없습니다.", level)};
  if (expected && !(*readback == tables)) {
    return Unexpected{failure("confirm", "소프트웨어 밝기 적용 값을 확인하지 못했습니다.", level)};
  }
  if (level == 1 && recoverNativeEndpoint(id)) {
    // The compare-and-set already passed: the nested native write compares nothing.
    return writeNow(id, 1, false, verify, std::nullopt, 0, std::nullopt, admit, std::nullopt);
  }
  lastOwnedBrightness_[id] = level;
  return level;
}

}  // namespace tw
