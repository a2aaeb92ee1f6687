#include <gtest/gtest.h>

#include "observation/host_observation_stamp.hpp"

namespace tw {
namespace {

TEST(HostObservationStampTest, ThreeTokensAreRequiredAndAbsentOnesStayAbsent) {
  const std::string minimal = R"({"session":"S","settings":"T","desk":"D"})";
  auto stamp = json::decode<HostObservationStamp>(minimal);
  ASSERT_TRUE(stamp) << stamp.error();
  EXPECT_EQ(json::encode(*stamp), minimal);

  HostObservationStamp asleep = *stamp;
  asleep.displaysAsleep = false;
  EXPECT_NE(asleep, *stamp);
  EXPECT_EQ(json::decode<HostObservationStamp>(json::encode(asleep)).value(), asleep);

  for (const char* text : {R"({"settings":"T","desk":"D"})", R"({"session":"S","desk":"D"})",
                           R"({"session":"S","settings":"T"})"}) {
    EXPECT_FALSE(json::decode<HostObservationStamp>(text)) << text;
  }
}

}  // namespace
}  // namespace tw
