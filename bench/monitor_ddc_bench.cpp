// Cost of one DDC read of one code and of one unverified DDC brightness write
// on the simulated Mac, as ratios to the bare I2C round trips the monitor
// needs on the same AV services stand-in (two request writes and one read;
// two Set VCP writes, plus the display's validity check and the EDID copy).
// Framing, parsing, the value cache and the bookkeeping should add little.
// The pauses are fixed by the protocol and left out: the sleep only counts.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "bench/call_timing.hpp"
#include "monitors/testing_monitor_hardware.hpp"
#include "platform/runtime/clock/manual_clock.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/displays/sim_av_services.hpp"
#include "platform/sim/displays/sim_built_in_brightness.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/displays/sim_gamma.hpp"
#include "platform/sim/state/state_file.hpp"

namespace {

using tw::MonitorDDC;
using tw::MonitorHardware;
using tw::MonitorHardwareTesting;

// A default simulated desk with the hardware read once, so that the
// monitor (display 2) has its DDC endpoint.
struct DdcDesk {
  QTemporaryDir dir;
  tw::platform::sim::SimHome home{dir.path().toStdString()};
  tw::platform::sim::SimBuiltInBrightness brightness{home};
  tw::platform::sim::SimAvServices services{home};
  tw::platform::sim::SimDisplays displays{home};
  tw::platform::sim::SimGamma gamma{home};
  tw::platform::ManualClock clock;
  std::optional<MonitorHardware> hardware;
  tw::platform::AvService service;
  std::string uuid;

  DdcDesk() {
    (void)tw::platform::sim::initMac(home, {});
    MonitorHardware::Facilities facilities{&brightness, &services, &displays, &gamma, &clock,
                                           [this](std::chrono::microseconds span) { clock.advance(span); }};
    hardware.emplace(false, facilities);
    const auto list = MonitorHardware::displays(displays);
    uuid = list.at(1).uuid;
    service = {0x1002, uuid};
    int argc = 1;
    char name[] = "tw_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    (void)tw::testing::finish(hardware->read(list));
  }

  int32_t requestRoundTrip() {
    const auto request = MonitorDDC::request(MonitorDDC::brightnessCode, false);
    std::array<uint8_t, MonitorDDC::replyLength> reply{};
    int32_t status = services.writeI2C(service, 0x37, 0x51, request);
    status |= services.writeI2C(service, 0x37, 0x51, request);
    return status | services.readI2C(service, 0x37, 0, reply);
  }

  int32_t writeRoundTrip() {
    const auto frame = MonitorDDC::write(MonitorDDC::brightnessCode, 50);
    std::vector<uint8_t> edid;
    int32_t status = displays.facts(2) ? 0 : 1;
    status |= services.edid(service, edid);
    status |= services.writeI2C(service, 0x37, 0x51, frame);
    return status | services.writeI2C(service, 0x37, 0x51, frame);
  }
};

void BM_MonitorDdcRead(benchmark::State& state) {
  DdcDesk desk;
  const auto read = [&] { return MonitorHardwareTesting::ddcRead(*desk.hardware, desk.service, 0x10).has_value(); };
  for (auto _ : state) benchmark::DoNotOptimize(read());
  state.counters["vs_round_trips"] = tw::bench::ratioToBaseline(read, [&] { return desk.requestRoundTrip(); });
}

BENCHMARK(BM_MonitorDdcRead)->Unit(benchmark::kMillisecond);

void BM_MonitorDdcWrite(benchmark::State& state) {
  DdcDesk desk;
  const auto write = [&] {
    return MonitorHardwareTesting::writeNow(*desk.hardware, desk.uuid, 0.5, false, false).hasValue();
  };
  for (auto _ : state) benchmark::DoNotOptimize(write());
  state.counters["vs_round_trips"] = tw::bench::ratioToBaseline(write, [&] { return desk.writeRoundTrip(); });
}

BENCHMARK(BM_MonitorDdcWrite)->Unit(benchmark::kMillisecond);

}  // namespace
