#include "monitors/monitor_dimming.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "monitors/monitor_native_recovery.hpp"

namespace tw {
namespace {

MonitorGammaTables ramp(float gain = 1) {
  MonitorGammaTables tables;
  for (int i = 0; i < 4; ++i) tables.red.push_back(gain * static_cast<float>(i) / 3);
  tables.green = tables.red;
  tables.blue = tables.red;
  for (float& entry : tables.blue) entry *= 0.5f;
  return tables;
}

MonitorGammaTables scaled(const MonitorGammaTables& tables, float factor) {
  MonitorGammaTables out = tables;
  for (auto* channel : {&out.red, &out.green, &out.blue}) {
    for (float& entry : *channel) entry *= factor;
  }
  return out;
}

TEST(MonitorDimmingTest, DimmingScalesEveryEntryInSinglePrecision) {
  const MonitorGammaTables tables = ramp();
  const struct {
    double level;
    float factor;
  } cases[] = {{0, 0.1f},
               {0.5, 0.55f},
               {1, 1.0f},
               {1.3, 1.0f},
               {-1, 0.1f},
               {std::numeric_limits<double>::quiet_NaN(), 0.1f}};
  for (const auto& c : cases) EXPECT_EQ(tables.dimmed(c.level), scaled(tables, c.factor)) << c.level;
  EXPECT_EQ(tables.dimmed(1), tables);
}

TEST(MonitorDimmingTest, OnlyTheAppliedTablesAreThisSystemsOwn) {
  const MonitorDimming dimming{ramp(), ramp().dimmed(0.5), 0.5};
  const MonitorGammaTables someoneElses = ramp(0.7f);
  EXPECT_EQ(dimming.baseline(dimming.applied), dimming.original);
  EXPECT_EQ(dimming.baseline(someoneElses), someoneElses);
  EXPECT_TRUE(dimming.mayRestore(dimming.applied));
  EXPECT_FALSE(dimming.mayRestore(someoneElses));
  MonitorGammaTables longer = dimming.applied;
  longer.red.push_back(1);
  longer.green.push_back(1);
  longer.blue.push_back(1);
  EXPECT_FALSE(dimming.mayRestore(longer)) << "tables of another length never compare equal";
}

TEST(MonitorDimmingTest, NativeControlTakesBackOnlyWhatThisSystemNoLongerShows) {
  const MonitorDimming half{ramp(), ramp().dimmed(0.5), 0.5};
  const MonitorDimming full{ramp(), ramp(), 1};
  const struct {
    const char* what;
    bool forced;
    std::optional<MonitorDimming> owned;
    std::optional<MonitorGammaTables> observed;
    bool allowed;
  } cases[] = {
      {"forced, nothing owned", true, std::nullopt, ramp(), false},
      {"nothing owned", false, std::nullopt, std::nullopt, true},
      {"owned, tables unreadable", false, half, std::nullopt, false},
      {"owned at level 1, tables still applied", false, full, full.applied, true},
      {"owned below 1, tables changed", false, half, ramp(0.7f), true},
      {"owned below 1, tables still applied", false, half, half.applied, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MonitorNativeRecovery::allowed(c.forced, c.owned, c.observed), c.allowed) << c.what;
  }
}

}  // namespace
}  // namespace tw
