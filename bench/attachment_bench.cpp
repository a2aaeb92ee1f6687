// Cost of following a display's size change across the arrangement, run while
// the user previews a resolution: 8, 32 and 128 screens across 1 to 4 Macs,
// as a ratio to 8 screens across the same Macs timed in the same run.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "geometry/edge_attachment.hpp"
#include "model/testing_screens.hpp"

namespace {

using tw::Screen;

struct ResizeCase {
  std::vector<Screen> live;
  std::vector<Screen> reference;
};

// Each Mac's screens in one row of 100-point squares, the rows stacked; the
// last screen of the last row grows downwards.
ResizeCase resizeCase(int screens, int macs) {
  ResizeCase c;
  for (int mac = 0; mac < macs; ++mac) {
    const int count = screens / macs + (mac < screens % macs ? 1 : 0);
    const std::string device = "mac" + std::to_string(mac);
    for (int i = 0; i < count; ++i) {
      Screen s = tw::testing::makeScreen(device, "D" + std::to_string(i), {100.0 * i, 100.0 * mac, 100, 100});
      s.primary = i == 0;
      c.reference.push_back(s);
    }
  }
  c.live = c.reference;
  c.live.back().frame.height = 160;
  return c;
}

bool follow(const ResizeCase& c) {
  return tw::EdgeAttachment::resized(c.live, c.reference, std::nullopt, true).has_value();
}

void BM_Resized(benchmark::State& state) {
  const int macs = static_cast<int>(state.range(1));
  const ResizeCase c = resizeCase(static_cast<int>(state.range(0)), macs);
  if (!follow(c)) {
    state.SkipWithError("the size change could not be followed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(follow(c));
  const ResizeCase baseline = resizeCase(8, macs);
  state.counters["vs_8_screens"] =
      tw::bench::ratioToBaseline([&] { return follow(c); }, [&] { return follow(baseline); });
}

BENCHMARK(BM_Resized)
    ->ArgsProduct({{8, 32, 128}, {1, 2, 3, 4}})
    ->ArgNames({"screens", "macs"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
