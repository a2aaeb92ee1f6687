// Cost of reading one "Display Layout Rects:" line as it grows, and of a
// 256 KiB line without the marker, as ratios to the two-entry line timed in
// the same run; it should grow linearly with the line.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <set>
#include <string>

#include "bench/call_timing.hpp"
#include "helper/core/snapshot_assembly.hpp"

namespace {

// A desk of eight Macs, each listing `entries` / 8 displays side by side.
struct LayoutLineCase {
  std::set<std::string> known;
  std::string line;
};

LayoutLineCase layoutLineCase(int entries) {
  LayoutLineCase c;
  std::string body;
  for (int i = 0; i < entries; ++i) {
    char device[40];
    char display[40];
    std::snprintf(device, sizeof device, "%08X-0000-4000-8000-000000000000", 0x10000000 + i % 8);
    std::snprintf(display, sizeof display, "%08X-1111-4111-8111-111111111111", 0x20000000 + i);
    c.known.insert(device);
    if (!body.empty()) body += ", ";
    body += std::string(device, 8) + ":" + display + ": (" + std::to_string(1920 * i) + ".0, 0.0, 1920.0, 1080.0)";
  }
  c.line = "2025-01-31 09:29:58.120 Df UniversalControl[812:4411] Display Layout Rects: [" + body + "]";
  return c;
}

void BM_LayoutLineParse(benchmark::State& state) {
  const auto measured = layoutLineCase(static_cast<int>(state.range(0)));
  const auto parse = [](const LayoutLineCase& c) { return tw::SnapshotAssembly::parseLoggedFrames(c.line, c.known); };
  for (auto _ : state) benchmark::DoNotOptimize(parse(measured));
  const auto baseline = layoutLineCase(2);
  state.counters["vs_2_entries"] =
      tw::bench::ratioToBaseline([&] { return parse(measured); }, [&] { return parse(baseline); });
}

BENCHMARK(BM_LayoutLineParse)->Arg(2)->Arg(32)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_LayoutLineWithoutMarker(benchmark::State& state) {
  LayoutLineCase unmarked{layoutLineCase(2).known, std::string(256 * 1024, 'x')};
  const auto parse = [](const LayoutLineCase& c) { return tw::SnapshotAssembly::parseLoggedFrames(c.line, c.known); };
  for (auto _ : state) benchmark::DoNotOptimize(parse(unmarked));
  const auto baseline = layoutLineCase(2);
  state.counters["vs_2_entries"] =
      tw::bench::ratioToBaseline([&] { return parse(unmarked); }, [&] { return parse(baseline); });
}

BENCHMARK(BM_LayoutLineWithoutMarker)->Unit(benchmark::kMicrosecond);

}  // namespace
