// Cost of the observation stamp's settings and geometry tokens for 2, 8 and
// 32 displays with 0 or 8 edge regions: a poll whose input is unchanged (the
// holders compare and keep their tokens) as a ratio to a poll whose input
// changes every time (both digests derived), timed in the same run. An
// unchanged poll should cost a small fraction of a changed one.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "helper/core/observation_stamp_tokens.hpp"

namespace {

// `displays` captures and `regions` edge regions; `variant` moves every
// display's mode, so two variants always differ.
struct StampBenchInput {
  std::vector<tw::DisplaySettingsCaptured> captures;
  std::vector<tw::LiveEdgeRegion> regions;

  StampBenchInput(int displays, int regions, uint32_t variant) {
    for (int i = 0; i < displays; ++i) {
      tw::DisplaySettingsCaptured capture;
      capture.displayUUID = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
      capture.mode = {.id = variant, .width = 1920, .height = 1080, .pixelWidth = 3840, .pixelHeight = 2160,
                      .refreshRate = 59.94, .isCurrent = true, .isUsableForDesktopGUI = true};
      capture.x = 1920 * i;
      capture.isMain = i == 0;
      captures.push_back(capture);
    }
    for (int i = 0; i < regions; ++i) {
      this->regions.push_back({{"DEVICE", captures.empty() ? "" : captures[0].displayUUID}, "right",
                               {1920.0, 100.0 * i, 1.0, 100.0}});
    }
  }
};

std::string stampBenchPoll(tw::ObservationStampTokens& tokens, const StampBenchInput& input) {
  const auto settings = tokens.settings(input.captures).value();
  const tw::StampGeometry geometry{settings, "absent", input.regions, "812.5", "1:0|2:90"};
  return tokens.geometry(geometry).value();
}

void BM_ObservationStampTokens(benchmark::State& state) {
  const int displays = static_cast<int>(state.range(0));
  const int regions = static_cast<int>(state.range(1));
  const StampBenchInput first(displays, regions, 1);
  const StampBenchInput second(displays, regions, 2);

  tw::ObservationStampTokens unchangedTokens;
  const auto unchanged = [&] { return stampBenchPoll(unchangedTokens, first); };
  tw::ObservationStampTokens changedTokens;
  bool flip = false;
  const auto changed = [&] {
    flip = !flip;
    return stampBenchPoll(changedTokens, flip ? first : second);
  };

  unchanged();
  for (auto _ : state) benchmark::DoNotOptimize(unchanged());
  state.counters["unchanged_vs_changed"] = tw::bench::ratioToBaseline(unchanged, changed);
}

BENCHMARK(BM_ObservationStampTokens)
    ->ArgsProduct({{2, 8, 32}, {0, 8}})
    ->ArgNames({"displays", "regions"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
