// Cost of joining an arrangement, of placing built-in displays around fixed
// external monitors, of testing whether a Mac's displays need a bridge
// across another Mac's and of repairing an arrangement after a monitor
// connects, for growing desks of one to four Macs, as a ratio to the same
// operation on four screens of one Mac timed in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench/call_timing.hpp"
#include "geometry/component_joining.hpp"
#include "geometry/external_layout.hpp"
#include "geometry/external_preserving_placement.hpp"
#include "geometry/new_connection_repair.hpp"
#include "geometry/physical_configuration.hpp"

namespace {

using tw::Frame;
using tw::Screen;

Screen screen(int mac, int index, Frame frame) {
  Screen s;
  s.device = "mac" + std::to_string(mac);
  s.uuid = "D" + std::to_string(index);
  s.physicalID = "edid:1552:" + std::to_string(40000 + 100 * mac + index) + ":1";
  s.name = "Display " + std::to_string(index);
  s.macName = "Mac " + std::to_string(mac);
  s.frame = frame;
  s.localFrame = frame;
  s.verifiedIdentity = true;
  s.helperAvailable = true;
  s.primary = index == 0;
  return s;
}

// How many of `screens` go to Mac `mac` when they are dealt out in turn.
int screensOf(int mac, int screens, int macs) { return screens / macs + (mac < screens % macs ? 1 : 0); }

// Every Mac's displays in a row with 50-pt gaps, the Macs 1000 pt apart:
// each display must join its Mac's main one and each Mac the first Mac.
std::vector<Screen> scatteredDesk(int screens, int macs) {
  std::vector<Screen> out;
  for (int mac = 0; mac < macs; ++mac) {
    for (int i = 0; i < screensOf(mac, screens, macs); ++i) out.push_back(screen(mac, i, {150.0 * i, 1000.0 * mac, 100, 100}));
  }
  return out;
}

// Every Mac's external monitors touching in a row, the rows stacked so that
// the Macs touch; each Mac's built-in display (all of a Mac with one screen,
// except the first Mac's) lies far off and must be brought back beside its
// own Mac's monitors.
std::vector<Screen> deskWithBuiltInsAway(int screens, int macs) {
  std::vector<Screen> out;
  for (int mac = 0; mac < macs; ++mac) {
    const int count = screensOf(mac, screens, macs);
    const bool hasBuiltIn = count > 1 || mac > 0;
    const int externals = hasBuiltIn ? count - 1 : count;
    for (int i = 0; i < externals; ++i) out.push_back(screen(mac, i, {100.0 * i, 100.0 * mac, 100, 100}));
    if (!hasBuiltIn) continue;
    Screen builtIn = screen(mac, externals, {100000, 1000.0 * mac, 80, 60});
    builtIn.physicalID = "builtin:mac" + std::to_string(mac);
    out.push_back(builtIn);
  }
  return out;
}

bool joinDesk(const std::vector<Screen>& screens) {
  return tw::ApplyLayout::connected(screens, std::nullopt, /*preserveLargeDisplays=*/false).hasValue();
}

bool placeBuiltIns(const std::vector<Screen>& screens) {
  return tw::ApplyLayout::keepingExternals(screens, {}, {}, /*requireConnectedDesk=*/true).hasValue();
}

// The first monitor has just connected; every other display was there
// before, each built-in one saved at the end of its own Mac's row of
// monitors (where the row would start when the Mac has none): the repair
// puts the built-in displays back and makes the desk valid around the
// monitors where they stand.
bool repairDesk(const std::vector<Screen>& screens) {
  const std::vector<Screen> before(screens.begin() + 1, screens.end());
  std::map<std::string, Frame> saved;
  for (const Screen& s : before) {
    if (!s.physicalID.starts_with("builtin:")) continue;
    const int mac = std::stoi(s.device.substr(3));
    double rowEnd = 0;
    for (const Screen& monitor : screens) {
      if (monitor.device == s.device && monitor.id() != s.id()) rowEnd = std::max(rowEnd, monitor.frame.maxX());
    }
    saved[s.physicalID] = {rowEnd, 100.0 * mac, s.frame.width, s.frame.height};
  }
  const auto repaired = tw::ApplyLayout::repairNewConnections(screens, tw::ExternalLayout::topology(before), saved,
                                                              {}, std::nullopt, {}, false, {});
  return repaired.hasValue() && repaired->has_value();
}

void run(benchmark::State& state, std::vector<Screen> (*desk)(int, int),
         bool (*operation)(const std::vector<Screen>&)) {
  const auto screens = desk(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (!operation(screens)) {
    state.SkipWithError("the arrangement was refused");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(operation(screens));
  const auto baseline = desk(4, 1);
  state.counters["vs_4_screens_1_mac"] =
      tw::bench::ratioToBaseline([&] { return operation(screens); }, [&] { return operation(baseline); });
}

// Every answer counts: the scattered rows leave each Mac's displays apart, so
// every pair of one Mac's displays is tested against every other Mac's.
bool testBridge(const std::vector<Screen>& screens) {
  benchmark::DoNotOptimize(tw::PhysicalConfiguration::requiresBridge(screens));
  return true;
}

// Joining also reports its growth: the time at this size over the time at
// the next smaller size (16/4, 64/16, 128/64) on as many Macs; a search whose
// work grows with the square of the desk stays at or under 16 and 4.
void BM_Connected(benchmark::State& state) {
  run(state, scatteredDesk, joinDesk);
  const int size = static_cast<int>(state.range(0));
  const int macs = static_cast<int>(state.range(1));
  if (size <= 4) return;
  const int smaller = size == 128 ? 64 : size / 4;
  const auto screens = scatteredDesk(size, macs);
  const auto fewer = scatteredDesk(smaller, macs);
  state.counters["vs_next_smaller"] =
      tw::bench::ratioToBaseline([&] { return joinDesk(screens); }, [&] { return joinDesk(fewer); });
}
void BM_RequiresBridge(benchmark::State& state) { run(state, scatteredDesk, testBridge); }
void BM_KeepingExternals(benchmark::State& state) { run(state, deskWithBuiltInsAway, placeBuiltIns); }
void BM_RepairNewConnections(benchmark::State& state) { run(state, deskWithBuiltInsAway, repairDesk); }

BENCHMARK(BM_Connected)
    ->ArgsProduct({{4, 16, 64, 128}, {1, 2, 3, 4}})
    ->ArgNames({"screens", "macs"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequiresBridge)
    ->ArgsProduct({{4, 16, 64}, {1, 2, 3, 4}})
    ->ArgNames({"screens", "macs"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeepingExternals)
    ->ArgsProduct({{4, 16, 64}, {1, 2, 3, 4}})
    ->ArgNames({"screens", "macs"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepairNewConnections)
    ->ArgsProduct({{4, 16, 64}, {1, 2, 3, 4}})
    ->ArgNames({"screens", "macs"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
