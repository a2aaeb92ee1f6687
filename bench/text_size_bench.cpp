// Cost of planning one text size across a growing desk, as a ratio to the
// two-display plan timed in the same run.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "contracts/display_planning_cache.hpp"
#include "contracts/shared_size_steps.hpp"
#include "contracts/text_size_planner.hpp"

namespace {

using tw::DisplaySettingsInventory;

constexpr int kModesPerDisplay = 40;

// A 16:9 external monitor whose size grows with its index, offering twenty
// HiDPI sizes at two refresh rates each.
DisplaySettingsInventory monitor(int index) {
  DisplaySettingsInventory d;
  d.displayUUID = "D" + std::to_string(index);
  d.screenID = "mac" + std::to_string(index / 4) + "/" + d.displayUUID;
  d.physicalID = "edid:1552:" + std::to_string(40000 + index) + ":1";
  d.name = "Monitor " + std::to_string(index);
  const double widthMM = 520 + 12.0 * index;
  d.hardware = tw::DisplayHardware{false, widthMM,      widthMM * 9 / 16,      3840,
                                   2160,  std::nullopt, "edidPreferredTiming", std::nullopt};
  for (int i = 0; i < kModesPerDisplay; ++i) {
    tw::DisplayModeOption m;
    m.id = static_cast<uint32_t>(i + 1);
    m.width = 960 + 128 * (i / 2);
    m.height = m.width * 9 / 16;
    m.pixelWidth = 2 * m.width;
    m.pixelHeight = 2 * m.height;
    m.refreshRate = i % 2 == 0 ? 60 : 120;
    m.isCurrent = i == 10;
    m.isUsableForDesktopGUI = true;
    d.modes.push_back(m);
  }
  return d;
}

std::vector<DisplaySettingsInventory> desk(int displays) {
  std::vector<DisplaySettingsInventory> out;
  for (int i = 0; i < displays; ++i) out.push_back(monitor(i));
  out.front().isMain = true;
  return out;
}

void BM_TextSizePlan(benchmark::State& state) {
  const auto inventories = desk(static_cast<int>(state.range(0)));
  tw::DisplayTextSizePreferences preferences;
  preferences.targetMMPerPoint = 0.25;
  for (auto _ : state) benchmark::DoNotOptimize(tw::DisplayTextSizePlanner::plan(inventories, preferences));
  const auto baseline = desk(2);
  state.counters["vs_2_displays"] = tw::bench::ratioToBaseline(
      [&] { return tw::DisplayTextSizePlanner::plan(inventories, preferences); },
      [&] { return tw::DisplayTextSizePlanner::plan(baseline, preferences); });
  state.counters["steps"] =
      static_cast<double>(tw::DisplayTextSizePlanner::sharedSteps(inventories, preferences).size());
}

BENCHMARK(BM_TextSizePlan)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// Reading the steps and the plan of an unchanged desk from the planning cache,
// as a ratio to planning them afresh (a miss: the preferences changed).
void BM_PlanningCacheHit(benchmark::State& state) {
  const auto inventories = desk(8);
  tw::DisplayTextSizePreferences preferences;
  preferences.targetMMPerPoint = 0.25;
  tw::DisplayPlanningCache warm;
  const auto hit = [&] {
    warm.steps(inventories, preferences);
    return warm.plan(inventories, preferences);
  };
  for (auto _ : state) benchmark::DoNotOptimize(hit());
  tw::DisplayPlanningCache cold;
  bool flip = false;
  const auto miss = [&] {
    tw::DisplayTextSizePreferences changed = preferences;
    changed.targetMMPerPoint = (flip = !flip) ? 0.24 : 0.26;
    cold.steps(inventories, changed);
    return cold.plan(inventories, changed);
  };
  state.counters["hit_vs_miss"] = tw::bench::ratioToBaseline(hit, miss);
}

BENCHMARK(BM_PlanningCacheHit)->Unit(benchmark::kMicrosecond);

}  // namespace
