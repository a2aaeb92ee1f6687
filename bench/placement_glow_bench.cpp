// Cost of the placement glow's geometry for one frame, `make` plus
// `lightShape` (the coverage test is quadratic in the active tiles and it
// runs on every animation frame), as a ratio to two active tiles timed in
// the same run.

#include <benchmark/benchmark.h>

#include <vector>

#include "app/qml/placement_glow_outline.hpp"
#include "bench/call_timing.hpp"

namespace {

using namespace tw::PlacementGlowOutline;

// `count` tiles in rows of eight, touching their neighbours, every side
// glowing along its whole length, the first row in the same-Mac colour.
std::vector<Tile> desk(int count) {
  std::vector<Tile> tiles;
  for (int i = 0; i < count; ++i) {
    const QRectF r((i % 8) * 48.0, (i / 8) * 27.0, 48, 27);
    const Kind kind = i < 8 ? Kind::sameMac : Kind::neutral;
    tiles.push_back({r,
                     {{0, r.left(), r.right(), kind},
                      {1, r.top(), r.bottom(), kind},
                      {2, r.left(), r.right(), kind},
                      {3, r.top(), r.bottom(), kind}}});
  }
  return tiles;
}

bool frame(const std::vector<Tile>& tiles) { return !lightShape(make(tiles), 4.5).isEmpty(); }

void BM_PlacementGlowFrame(benchmark::State& state) {
  const auto tiles = desk(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(frame(tiles));
  const auto baseline = desk(2);
  state.counters["vs_2_tiles"] =
      tw::bench::ratioToBaseline([&] { return frame(tiles); }, [&] { return frame(baseline); });
  state.counters["segments"] = static_cast<double>(make(tiles).segments.size());
}

BENCHMARK(BM_PlacementGlowFrame)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace
