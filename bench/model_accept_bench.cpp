// Cost of taking in an unchanged, reliable observation (the calm path of a
// full connection check) on desks of 2 and 4 Macs with 3 screens each, as a
// ratio to the 2-Mac desk timed in the same run.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "controller/model/quorvane_model.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_runtime.hpp"
#include "platform/runtime/clock/manual_clock.hpp"

namespace {

// Every Mac's screens in one row, the Macs side by side, each Mac's report
// consistent with that view.
tw::MacObservation acceptBenchDesk(int macs) {
  std::vector<tw::Screen> view;
  double x = 0;
  for (int mac = 0; mac < macs; ++mac) {
    const std::string device = "mac" + std::to_string(mac);
    double localX = 0;
    for (int i = 0; i < 3; ++i) {
      tw::Screen screen = tw::testing::makeScreen(device, "D" + std::to_string(i), {localX, 0, 1920, 1080});
      screen.primary = i == 0;
      screen.frame.x = x;
      view.push_back(screen);
      localX += 1920;
      x += 1920;
    }
  }
  tw::MacObservation observation;
  for (int mac = 0; mac < macs; ++mac) {
    const std::string device = "mac" + std::to_string(mac);
    observation.all.push_back(tw::testing::consistentRuntimeMac(device, view));
    observation.addresses[device] = mac == 0 ? "" : device + ".sim";
  }
  observation.local = observation.all.front();
  return observation;
}

// A controller model in a data directory of its own, fed the desk once so
// that every later call takes in an observation that changes nothing.
struct AcceptBenchModel {
  QTemporaryDir folder;
  tw::platform::ManualClock clock;
  std::unique_ptr<tw::QuorvaneModel> model;
  tw::MacObservation observation;

  explicit AcceptBenchModel(int macs) : observation(acceptBenchDesk(macs)) {
    tw::ModelEnvironment environment;
    environment.clock = &clock;
    model = std::make_unique<tw::QuorvaneModel>(std::nullopt, folder.path().toStdString(), std::nullopt, false,
                                                std::move(environment));
    model->accept(observation, true, tw::Date{});
  }

  size_t acceptOnce() { return model->accept(observation, true, tw::Date{}).size(); }
};

void BM_AcceptUnchanged(benchmark::State& state) {
  AcceptBenchModel desk(static_cast<int>(state.range(0)));
  if (!desk.model->observedReliable || desk.model->screens->size() != static_cast<size_t>(3 * state.range(0))) {
    state.SkipWithError("the desk did not merge reliably");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(desk.acceptOnce());
  AcceptBenchModel baseline(2);
  state.counters["vs_2_macs"] =
      tw::bench::ratioToBaseline([&] { return desk.acceptOnce(); }, [&] { return baseline.acceptOnce(); });
}

BENCHMARK(BM_AcceptUnchanged)->Arg(2)->Arg(4)->ArgName("macs");

}  // namespace
