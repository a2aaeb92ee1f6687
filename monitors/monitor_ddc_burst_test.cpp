#include "monitors/monitor_ddc_burst.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

const std::string kKey = "A/brightness";

TEST(MonitorDDCBurstTest, ReusesAnAcceptedLevelOnlyWhileItAndTheLastReadAreRecent) {
  const struct {
    const char* what;
    std::optional<double> readAt;
    double acceptedAt;
    double at;
    std::optional<double> level;
  } cases[] = {
      {"no real read", std::nullopt, 0, 0, std::nullopt},
      {"read 0.74 s and accepted 0.34 s old", 0, 0.40, 0.74, 0.6},
      {"accepted 0.35 s old", 0, 0, 0.35, std::nullopt},
      {"read 0.75 s old", 0, 0.5, 0.75, std::nullopt},
      {"accepted after now", 0, 0.5, 0.4, std::nullopt},
      {"read after now", 0.5, 0.3, 0.4, std::nullopt},
  };
  for (const auto& c : cases) {
    MonitorDDCBurst burst;
    if (c.readAt) burst.observed(kKey, std::nullopt, *c.readAt);
    burst.record(kKey, 0.6, c.acceptedAt);
    EXPECT_EQ(burst.level(kKey, c.at), c.level) << c.what;
  }
}

TEST(MonitorDDCBurstTest, AReadThatDiffersDropsTheAcceptedLevel) {
  MonitorDDCBurst burst;
  burst.record(kKey, 0.5, 1);
  EXPECT_FALSE(burst.observed(kKey, 0.5000005, 2));
  EXPECT_EQ(burst.accepted().at(kKey).level, 0.5);
  EXPECT_EQ(burst.actualReads().at(kKey), 2);

  EXPECT_FALSE(burst.observed(kKey, std::nullopt, 3)) << "a read that did not answer changes no value";
  EXPECT_EQ(burst.actualReads().at(kKey), 3);

  EXPECT_TRUE(burst.observed(kKey, 0.500002, 4));
  EXPECT_FALSE(burst.accepted().contains(kKey));
  EXPECT_EQ(burst.actualReads().at(kKey), 4);
  EXPECT_FALSE(burst.observed(kKey, 0.9, 5)) << "nothing accepted: nothing to differ from";
}

TEST(MonitorDDCBurstTest, TakeAndDiscardForgetKeys) {
  MonitorDDCBurst burst;
  burst.record(kKey, 0.3, 1);
  burst.observed(kKey, 0.3, 1);
  burst.record("A/volume", 0.2, 1);
  EXPECT_EQ(burst.take(kKey), 0.3);
  EXPECT_FALSE(burst.accepted().contains(kKey));
  EXPECT_FALSE(burst.actualReads().contains(kKey));
  EXPECT_EQ(burst.take(kKey), std::nullopt);
  EXPECT_TRUE(burst.accepted().contains("A/volume"));
  burst.discard();
  EXPECT_TRUE(burst.accepted().empty());
  EXPECT_TRUE(burst.actualReads().empty());
}

}  // namespace
}  // namespace tw
