#include "base/rounding.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tw {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(RoundingTest, HalvesAwayFromZeroWithinInt32) {
  const struct {
    double in;
    std::optional<int32_t> out;
  } cases[] = {
      {0.5, 1},          {-0.5, -1},           {1.49, 1},
      {-2.5, -3},        {2147483647.4, INT32_MAX},  {2147483647.5, std::nullopt},
      {-2147483648.4, INT32_MIN}, {-2147483648.5, std::nullopt}, {kNaN, std::nullopt},
      {kInf, std::nullopt}, {-kInf, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(roundedInt32(c.in), c.out) << c.in;
}

TEST(RoundingTest, UInt32Range) {
  EXPECT_EQ(roundedUInt32(-0.4), 0u);
  EXPECT_EQ(roundedUInt32(-0.5), std::nullopt);
  EXPECT_EQ(roundedUInt32(4294967295.4), 4294967295u);
  EXPECT_EQ(roundedUInt32(4294967295.5), std::nullopt);
  EXPECT_EQ(roundedUInt32(kNaN), std::nullopt);
}

}  // namespace
}  // namespace tw
