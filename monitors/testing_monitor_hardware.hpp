#pragma once

// In-memory stand-ins of the monitor hardware's facilities, and a door into
// its private steps, for tests.

#include <qcoro/qcorotask.h>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "monitors/monitor_hardware.hpp"
#include "platform/mac/displays/built_in_brightness.hpp"
#include "platform/mac/displays/displays.hpp"
#include "platform/mac/displays/gamma.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/sim/displays/sim_panels.hpp"

namespace tw {

struct MonitorHardwareTesting {
  static MonitorHardware::MethodChoice chooseMethod(MonitorHardware& hardware, const MonitorHardware::Display& display,
                                                    const std::map<std::string, platform::AvService>& services) {
    return hardware.chooseMethod(display, services);
  }
  static std::map<std::string, platform::AvService> discoverServices(
      const MonitorHardware& hardware, const std::vector<MonitorHardware::Display>& displays) {
    return hardware.discoverServices(displays);
  }
  static std::optional<MonitorDDC::Reading> ddcRead(const MonitorHardware& hardware, const platform::AvService& service,
                                                    uint8_t code) {
    return hardware.ddcRead(service, code);
  }
  static std::optional<MonitorGammaTables> gamma(const MonitorHardware& hardware, uint32_t display) {
    return hardware.gamma(display);
  }
  static std::optional<double> recoverNativeEndpoint(MonitorHardware& hardware, const std::string& uuid) {
    return hardware.recoverNativeEndpoint(uuid);
  }
  static Expected<double, MonitorError> writeNow(MonitorHardware& hardware, const std::string& id, double level,
                                                 bool volume, bool verify,
                                                 std::optional<double> transitionFrom = std::nullopt,
                                                 uint64_t ticket = 0, std::optional<double> startedAt = std::nullopt,
                                                 const MonitorHardware::Admission& admission = {},
                                                 std::optional<double> expected = std::nullopt) {
    return hardware.writeNow(id, level, volume, verify, transitionFrom, ticket, startedAt, admission, expected);
  }
  static MonitorHardware::TransitionSignal& signal(MonitorHardware& hardware) { return hardware.transition_; }
  static std::map<std::string, MonitorDimming>& dimming(MonitorHardware& hardware) { return hardware.dimming_; }
  static std::map<std::string, MonitorHardware::Endpoint>& endpoints(MonitorHardware& hardware) {
    return hardware.endpoints_;
  }
  static MonitorDDCBurst& burst(MonitorHardware& hardware) { return hardware.burst_; }
  static MonitorBrightnessCarry& carry(MonitorHardware& hardware) { return hardware.carry_; }
  static std::map<std::string, double>& lastOwnedBrightness(MonitorHardware& hardware) {
    return hardware.lastOwnedBrightness_;
  }
  static const MonitorHardware::TransitionSignal& transition(const MonitorHardware& hardware) {
    return hardware.transition_;
  }
};

namespace testing {

// The result of `task`, run to its end on a nested main loop.
template <class T>
T finish(QCoro::Task<T> task) {
  std::optional<T> result;
  auto keep = [](QCoro::Task<T> running, std::optional<T>& into) -> QCoro::Task<> { into.emplace(co_await running); };
  QCoro::waitFor(keep(std::move(task), result));
  return std::move(*result);
}

// Displays given by the test: facts by number and the screen list.
class FakeMonitorDisplays final : public platform::Displays {
 public:
  std::vector<platform::DisplayFacts> all;
  std::vector<platform::ScreenEntry> screenList;

  platform::DisplayListing online() const override { return {}; }
  platform::DisplayListing active() const override { return {}; }
  std::optional<platform::DisplayFacts> facts(uint32_t number) const override {
    for (const auto& facts : all) {
      if (facts.number == number) return facts;
    }
    return std::nullopt;
  }
  std::vector<platform::DisplayMode> modes(uint32_t, bool) const override { return {}; }
  std::optional<platform::DisplayMode> currentMode(uint32_t) const override { return std::nullopt; }
  std::vector<platform::RegistryService> registry(uint32_t) const override { return {}; }
  std::vector<platform::ScreenEntry> screens() const override { return screenList; }

  platform::DisplayFacts& add(uint32_t number, std::string uuid, bool builtIn, uint32_t vendor = 4268,
                              uint32_t model = 41137, uint32_t serial = 7) {
    platform::DisplayFacts facts;
    facts.number = number;
    facts.uuid = std::move(uuid);
    facts.online = facts.active = true;
    facts.builtIn = builtIn;
    facts.vendor = vendor;
    facts.model = model;
    facts.serial = serial;
    all.push_back(facts);
    return all.back();
  }
};

// Gamma tables by display number; a display without one reads nothing.
class FakeMonitorGamma final : public platform::Gamma {
 public:
  struct Table {
    uint32_t capacity = 4;
    platform::GammaReading reading;
  };
  std::map<uint32_t, Table> tables;
  int32_t writeStatus = success;

  static Table ramp(uint32_t samples = 4) {
    Table table{samples, {}};
    table.reading.sampleCount = samples;
    for (uint32_t i = 0; i < samples; ++i) table.reading.red.push_back(static_cast<float>(i) / (samples - 1));
    table.reading.green = table.reading.blue = table.reading.red;
    return table;
  }

  uint32_t capacity(uint32_t display) const override {
    const auto found = tables.find(display);
    return found == tables.end() ? 0 : found->second.capacity;
  }
  platform::GammaReading read(uint32_t display, uint32_t) const override {
    const auto found = tables.find(display);
    if (found == tables.end()) return {failure};
    return found->second.reading;
  }
  int32_t write(uint32_t display, const std::vector<float>& red, const std::vector<float>& green,
                const std::vector<float>& blue) override {
    if (writeStatus != success) return writeStatus;
    Table& table = tables[display];
    table.reading = {success, static_cast<uint32_t>(red.size()), red, green, blue};
    return success;
  }
};

// The built-in brightness service: a level and a status per display.
class FakeBuiltInBrightness final : public platform::BuiltInBrightness {
 public:
  std::set<std::string> missing;  // symbols the library lacks
  std::map<uint32_t, Reading> levels;
  mutable std::mutex lock;
  mutable int gets = 0;
  float reportOffset = 0;  // what the service reports differs from what it was set to by this much

  bool loaded(std::string_view symbol) const override { return missing.count(std::string(symbol)) == 0; }
  Reading get(uint32_t display) const override {
    std::lock_guard guard(lock);
    ++gets;
    const auto found = levels.find(display);
    return found == levels.end() ? Reading{-1, 0} : found->second;
  }
  int32_t set(uint32_t display, float level) override {
    std::lock_guard guard(lock);
    levels[display] = {0, level + reportOffset};
    return 0;
  }
};

// AV services over in-memory monitors that answer as the simulated Mac's
// responder does. Each entry's service drives the monitor named `device`.
class FakeAvServices final : public platform::AvServices {
 public:
  std::set<std::string> missing;
  int32_t walkStatus = 0;
  std::vector<platform::AvRegistryEntry> entries;
  std::map<uint32_t, std::string> devices;              // entry → monitor
  std::map<std::string, std::vector<uint8_t>> edids;    // monitor → EDID
  std::map<std::string, json::Json> monitors;           // monitor → its DDC, as panels.json holds it
  std::vector<int32_t> writeStatuses;                   // answered in turn before the monitor is reached
  int writes = 0;
  int reads = 0;

  // A monitor on entry `entry` with location "External" and the given EDID and DDC.
  void plug(uint32_t entry, const std::string& device, std::vector<uint8_t> edid, json::Json ddc) {
    entries.push_back({entry, json::Json("External")});
    devices[entry] = device;
    edids[device] = std::move(edid);
    monitors[device] = std::move(ddc);
  }

  bool loaded(std::string_view symbol) const override { return missing.count(std::string(symbol)) == 0; }
  platform::AvRegistryWalk externalServices() const override {
    return walkStatus == 0 ? platform::AvRegistryWalk{0, entries} : platform::AvRegistryWalk{walkStatus, {}};
  }
  std::optional<platform::AvService> create(uint32_t entry) const override {
    const auto found = devices.find(entry);
    if (found == devices.end()) return std::nullopt;
    return platform::AvService{entry, found->second};
  }
  int32_t edid(const platform::AvService& service, std::vector<uint8_t>& edid) const override {
    const auto found = edids.find(service.device);
    if (found == edids.end()) return -1;
    edid = found->second;
    return 0;
  }
  int32_t writeI2C(const platform::AvService& service, uint32_t, uint32_t, std::span<const uint8_t> bytes) override {
    ++writes;
    if (!writeStatuses.empty()) {
      const int32_t status = writeStatuses.front();
      writeStatuses.erase(writeStatuses.begin());
      if (status != 0) return status;
    }
    auto found = monitors.find(service.device);
    if (found == monitors.end() || !found->second.is_object()) return -1;
    platform::sim::receiveDdcFrame(found->second, bytes);
    return 0;
  }
  int32_t readI2C(const platform::AvService& service, uint32_t, uint32_t, std::span<uint8_t> buffer) override {
    ++reads;
    const auto found = monitors.find(service.device);
    if (found == monitors.end() || !found->second.is_object() || found->second["responder"] == "silent") return -1;
    const auto reply = platform::sim::ddcReplyBytes(found->second);
    std::copy_n(reply.begin(), std::min(reply.size(), buffer.size()), buffer.begin());
    return 0;
  }
};

// A monitor's DDC with brightness (current, maximum).
inline json::Json ddcWithBrightness(uint16_t current, uint16_t maximum, const char* responder = "standard") {
  json::Json ddc = platform::sim::defaultDdc(responder);
  ddc["vcp"]["0x10"] = {current, maximum};
  return ddc;
}

// The hardware over the fakes, a test clock, and a sleep that records each
// pause and moves the clock by it.
struct MonitorHardwareRig {
  FakeBuiltInBrightness brightness;
  FakeAvServices services;
  FakeMonitorDisplays displays;
  FakeMonitorGamma gamma;
  platform::ManualClock clock;
  std::vector<std::chrono::microseconds> pauses;

  MonitorHardware::Facilities facilities() {
    return {&brightness, &services, &displays, &gamma, &clock, [this](std::chrono::microseconds span) {
              pauses.push_back(span);
              clock.advance(span);
            }};
  }
};

}  // namespace testing
}  // namespace tw
