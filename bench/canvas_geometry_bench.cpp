// Cost of one interpolation step of the canvas's tile geometry, the work of
// every animation frame, as a ratio to an 8-tile desk timed in the same run.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/qml/animated_canvas_geometry.hpp"
#include "bench/call_timing.hpp"

namespace {

using tw::AnimatedCanvasGeometry;
using tw::CanvasGeometryPresentation;
using tw::GlowMaskGeometry;

struct Frames {
  std::vector<std::string> ids;
  GlowMaskGeometry target;
  GlowMaskGeometry remaining;
};

// `tiles` tiles in rows of eight, each on its way 40 points to the right.
Frames frames(int tiles) {
  Frames out;
  std::vector<QRectF> from, to;
  for (int i = 0; i < tiles; ++i) {
    out.ids.push_back("edid:1552:" + std::to_string(40000 + i) + ":1");
    const QRectF rect((i % 8) * 200.0, (i / 8) * 120.0, 192, 108);
    from.push_back(rect);
    to.push_back(rect.translated(40, 0));
  }
  out.target = GlowMaskGeometry(to);
  out.remaining = GlowMaskGeometry(from) - out.target;
  return out;
}

std::size_t interpolate(const Frames& f) {
  const CanvasGeometryPresentation shown{
      f.ids, AnimatedCanvasGeometry::step(f.target, f.remaining, tw::Animation::easeInOut(0.6), 0.4)};
  return shown.rects().size();
}

void BM_CanvasGeometryStep(benchmark::State& state) {
  const auto desk = frames(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(interpolate(desk));
  const auto baseline = frames(8);
  state.counters["vs_8_tiles"] =
      tw::bench::ratioToBaseline([&] { return interpolate(desk); }, [&] { return interpolate(baseline); });
}

BENCHMARK(BM_CanvasGeometryStep)->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
