#include "monitors/monitor_hardware.hpp"

#include <qcoro/qcorofuture.h>

#include <cctype>
#include <set>
#include <thread>

#include "platform/mac/displays/built_in_brightness.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/displays/gamma.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"

namespace tw {

namespace {

// The screen's "NSScreenNumber" when it is an unsigned 32-bit number.
std::optional<uint32_t> screenNumber(const std::optional<json::Json>& value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto number = value->get<uint64_t>();
    return number <= UINT32_MAX ? std::optional(static_cast<uint32_t>(number)) : std::nullopt;
  }
  const auto number = value->get<int64_t>();
  return number >= 0 && number <= UINT32_MAX ? std::optional(static_cast<uint32_t>(number)) : std::nullopt;
}

std::string upperCaseText(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

uint64_t MonitorHardware::TransitionSignal::note(const std::string& key) {
  std::lock_guard guard(lock_);
  return ++revisions_[key];
}

uint64_t MonitorHardware::TransitionSignal::ticket(const std::string& key) const {
  std::lock_guard guard(lock_);
  const auto found = revisions_.find(key);
  return found == revisions_.end() ? 0 : found->second;
}

bool MonitorHardware::TransitionSignal::interrupted(const std::string& key, uint64_t ticket) const {
  std::lock_guard guard(lock_);
  if (stopped_) return true;
  const auto found = revisions_.find(key);
  return (found == revisions_.end() ? 0 : found->second) != ticket;
}

bool MonitorHardware::TransitionSignal::stopped() const {
  std::lock_guard guard(lock_);
  return stopped_;
}

void MonitorHardware::TransitionSignal::stop() {
  std::lock_guard guard(lock_);
  stopped_ = true;
}

MonitorHardware::Symbols MonitorHardware::Symbols::load(platform::BuiltInBrightness& brightness,
                                                        platform::AvServices& services) {
  using Brightness = platform::BuiltInBrightness;
  using Services = platform::AvServices;
  Symbols symbols;
  if (brightness.loaded(Brightness::getSymbol)) {
    symbols.getBrightness = [&brightness](uint32_t display, float* level) {
      const auto reading = brightness.get(display);
      *level = reading.level;
      return reading.status;
    };
  }
  if (brightness.loaded(Brightness::setSymbol)) {
    symbols.setBrightness = [&brightness](uint32_t display, float level) { return brightness.set(display, level); };
  }
  if (services.loaded(Services::createSymbol)) {
    symbols.createAVService = [&services](uint32_t entry) { return services.create(entry); };
  }
  if (services.loaded(Services::copyEdidSymbol)) {
    symbols.copyEDID = [&services](const platform::AvService& service, std::vector<uint8_t>* edid) {
      return services.edid(service, *edid);
    };
  }
  if (services.loaded(Services::writeI2CSymbol)) {
    symbols.writeI2C = [&services](const platform::AvService& service, uint32_t chip, uint32_t address,
                                   std::span<const uint8_t> bytes) {
      return services.writeI2C(service, chip, address, bytes);
    };
  }
  if (services.loaded(Services::readI2CSymbol)) {
    symbols.readI2C = [&services](const platform::AvService& service, uint32_t chip, uint32_t offset,
                                  std::span<uint8_t> buffer) { return services.readI2C(service, chip, offset, buffer); };
  }
  return symbols;
}

MonitorHardware::Facilities MonitorHardware::Facilities::system() {
  return {&platform::BuiltInBrightness::system(),
          &platform::AvServices::system(),
          &platform::Displays::system(),
          &platform::Gamma::system(),
          &platform::Clock::system(),
          [](std::chrono::microseconds span) { std::this_thread::sleep_for(span); }};
}

MonitorHardware::MonitorHardware(bool forceSoftwareDimming, Facilities facilities)
    : facilities_(std::move(facilities)),
      symbols_(Symbols::load(*facilities_.builtInBrightness, *facilities_.avServices)),
      forceSoftwareDimming_(forceSoftwareDimming) {}

MonitorHardware::~MonitorHardware() = default;

std::vector<MonitorHardware::Display> MonitorHardware::displays() { return displays(platform::Displays::system()); }

std::vector<MonitorHardware::Display> MonitorHardware::displays(const platform::Displays& source) {
  std::vector<Display> list;
  std::set<std::string> seen;
  for (const auto& screen : source.screens()) {
    const auto number = screenNumber(screen.number);
    if (!number) continue;
    const auto facts = source.facts(*number);
    if (!facts || !facts->uuid) continue;
    std::string uuid = upperCaseText(*facts->uuid);
    if (!seen.insert(uuid).second) continue;
    list.push_back({*number, std::move(uuid), screen.localizedName.value_or(""), facts->builtIn});
  }
  return list;
}

double MonitorHardware::uptime() const { return platform::uptimeSeconds(*facilities_.clock); }

void MonitorHardware::pause(std::chrono::microseconds span) const {
  if (facilities_.sleep) {
    facilities_.sleep(span);
  } else {
    std::this_thread::sleep_for(span);
  }
}

QCoro::Task<Expected<std::vector<MonitorControlState>, MonitorError>> MonitorHardware::read(
    std::vector<Display> displays) {
  auto job = queue_.run([this, displays = std::move(displays)] { return readNow(displays); });
  auto rows = co_await job;
  co_return rows;
}

QCoro::Task<std::vector<MonitorBrightnessObservation>> MonitorHardware::observeNative(
    std::vector<MonitorControlState> rows) {
  auto job = observationQueue_.run([this, rows = std::move(rows)] { return observeNow(rows); });
  auto observations = co_await job;
  co_return observations;
}

QCoro::Task<std::vector<MonitorBrightnessObservation>> MonitorHardware::recoverNative(
    std::vector<MonitorControlState> rows) {
  auto job = queue_.run([this, rows = std::move(rows)] { return recoverNow(rows); });
  auto observations = co_await job;
  co_return observations;
}

}  // namespace tw
