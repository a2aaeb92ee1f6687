#include "monitors/monitor_relative_baseline_policy.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "monitors/monitor_relative_sample_box.hpp"

namespace tw {
namespace {

TEST(MonitorRelativeBaselinePolicyTest, RebasesWhenTheLevelIsNotTheOneLastSet) {
  const struct {
    double observed;
    std::optional<double> lastOwned;
    bool rebase;
  } cases[] = {{0.5, std::nullopt, true}, {0.5000005, 0.5, false}, {0.500002, 0.5, true}, {0.3, 0.3, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(MonitorRelativeBaselinePolicy::rebase(c.observed, c.lastOwned), c.rebase) << c.observed;
  }
}

TEST(MonitorRelativeBaselinePolicyTest, TheSampleBoxIsReadWhileAnotherThreadRecords) {
  auto box = std::make_shared<MonitorRelativeSampleBox>();
  EXPECT_EQ(box->value(), std::nullopt);
  std::thread recorder([box] {
    for (int i = 0; i <= 1000; ++i) box->record({i / 1000.0, i / 1000.0, false});
  });
  for (int i = 0; i < 1000; ++i) {
    if (const auto sample = box->value()) {
      EXPECT_EQ(sample->baseline, sample->target);
    }
  }
  recorder.join();
  EXPECT_EQ(box->value(), (MonitorRelativeSample{1, 1, false}));
}

}  // namespace
}  // namespace tw
