// Cost of merging every Mac's snapshot into one observed arrangement, run on
// each one-second poll for the whole desk: desks of 2 and 4 Macs with three
// displays each, with and without the runtime arrangement on every Mac, as a
// ratio to the 2-Mac desk of the same kind timed in the same run.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "model/testing_screens.hpp"
#include "observation/testing_runtime.hpp"
#include "observation/world_layout.hpp"

namespace {

using tw::Frame;
using tw::Screen;
using tw::Snapshot;

struct ObservedDesk {
  Snapshot source;
  std::vector<Snapshot> helpers;
};

// The Macs in a row, each with three 1000-point displays side by side; with
// runtime data every Mac reports the whole arrangement, its runtime links and
// its live edge regions, otherwise the source links each pair of neighbours.
ObservedDesk deskOf(int macs, bool runtime) {
  std::vector<Screen> view;
  for (int mac = 0; mac < macs; ++mac) {
    const std::string device = "mac" + std::to_string(mac);
    for (int i = 0; i < 3; ++i) {
      Screen s = tw::testing::makeScreen(device, device + "-D" + std::to_string(i), {1000.0 * i, 0, 1000, 1000});
      s.primary = i == 0;
      view.push_back(tw::testing::placedAt(s, {3000.0 * mac + 1000.0 * i, 0, 1000, 1000}));
    }
  }
  ObservedDesk desk;
  for (int mac = 0; mac < macs; ++mac) {
    const std::string device = "mac" + std::to_string(mac);
    Snapshot s = tw::testing::consistentRuntimeMac(device, view);
    if (!runtime) {
      s.runtimeFrames.reset();
      s.runtimeTopologyAvailable.reset();
      s.runtimeLinks.reset();
      s.runtimeRegions.reset();
      s.displaysAsleep.reset();
    }
    desk.helpers.push_back(std::move(s));
  }
  desk.source = desk.helpers.front();
  if (!runtime) {
    for (int mac = 0; mac + 1 < macs; ++mac) {
      desk.source.links.push_back(*tw::testing::crossingBetween(view[3 * mac + 2], view[3 * mac + 3]));
    }
  }
  return desk;
}

bool observeDesk(const ObservedDesk& desk) {
  return tw::WorldLayout::observe(desk.source, desk.helpers, {}).connected;
}

void BM_Observe(benchmark::State& state) {
  const bool runtime = state.range(1) != 0;
  const ObservedDesk desk = deskOf(static_cast<int>(state.range(0)), runtime);
  if (!observeDesk(desk)) {
    state.SkipWithError("the desk was not observed as connected");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(observeDesk(desk));
  const ObservedDesk baseline = deskOf(2, runtime);
  state.counters["vs_2_macs"] =
      tw::bench::ratioToBaseline([&] { return observeDesk(desk); }, [&] { return observeDesk(baseline); });
}

BENCHMARK(BM_Observe)->ArgsProduct({{2, 4}, {0, 1}})->ArgNames({"macs", "runtime"})->Unit(benchmark::kMicrosecond);

}  // namespace
