// Cost of routing one pointer movement across a display edge on a desk of 4,
// 16 and 64 displays, as a ratio to the same movement on 4 displays timed in
// the same run. Every route validates the whole list, which compares every
// pair of displays, and the event tap routes once per pointer event: the
// ratio shows what a large desk costs each event.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "routing/geometry/routing_geometry.hpp"

namespace {

using tw::Frame;
using tw::Point;
using tw::RoutingDisplay;

// Rows of eight displays, two Macs taking turns, with the physical
// arrangement spread 10 points apart.
std::vector<RoutingDisplay> routingDesk(int count) {
  std::vector<RoutingDisplay> displays;
  for (int i = 0; i < count; ++i) {
    const int column = i % 8;
    const int row = i / 8;
    const Frame native{1920.0 * column, 1080.0 * row, 1920, 1080};
    const Frame physical{1930.0 * column, 1090.0 * row, 1920, 1080};
    displays.push_back({"display-" + std::to_string(i), i % 2 == 0 ? "studio" : "laptop", native, physical});
  }
  return displays;
}

// From the first display over its right edge onto the second, on the other Mac.
bool routeOnce(const std::vector<RoutingDisplay>& displays) {
  const auto decision = tw::RoutingGeometry::route("display-0", Point{1915, 540}, Point{12, 0}, displays, "studio", true);
  return decision.passage() != nullptr;
}

void BM_RouteAcrossAnEdge(benchmark::State& state) {
  const auto displays = routingDesk(int(state.range(0)));
  if (!routeOnce(displays)) {
    state.SkipWithError("the movement did not pass to the next display");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(routeOnce(displays));
  const auto baseline = routingDesk(4);
  state.counters["vs_4_displays"] =
      tw::bench::ratioToBaseline([&] { return routeOnce(displays); }, [&] { return routeOnce(baseline); });
}

BENCHMARK(BM_RouteAcrossAnEdge)->Arg(4)->Arg(16)->Arg(64)->ArgName("displays")->Unit(benchmark::kMicrosecond);

}  // namespace
