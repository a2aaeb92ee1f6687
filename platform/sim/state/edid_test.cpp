#include "platform/sim/state/edid.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace tw::platform::sim {
namespace {

// Reads the block back the way a display-identity parser does: header,
// checksum, identity, size in centimetres, native timing and its image size.
TEST(Edid, StatesTheMonitorsIdentitySizeAndNativeTiming) {
  const auto b = makeEdid({4268, 41137, 808464432, 597, 336, 2560, 1440, 60, "Office 27"});
  ASSERT_EQ(b.size(), 128u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8), (std::vector<uint8_t>{0, 255, 255, 255, 255, 255, 255, 0}));
  EXPECT_EQ(std::accumulate(b.begin(), b.end(), 0) % 256, 0);
  EXPECT_EQ(((b[8] & 0x7F) << 8) | b[9], 4268);
  EXPECT_EQ(b[10] | (b[11] << 8), 41137);
  EXPECT_EQ(b[12] | (b[13] << 8) | (b[14] << 16) | (uint32_t(b[15]) << 24), 808464432u);
  EXPECT_EQ(b[21], 60);
  EXPECT_EQ(b[22], 34);
  EXPECT_TRUE(b[24] & 0x02);  // the first timing is the native one

  const size_t k = 54;
  EXPECT_EQ(((b[k + 4] >> 4) << 8) | b[k + 2], 2560);
  EXPECT_EQ(((b[k + 7] >> 4) << 8) | b[k + 5], 1440);
  EXPECT_EQ(((b[k + 14] >> 4) << 8) | b[k + 12], 597);
  EXPECT_EQ(((b[k + 14] & 0x0F) << 8) | b[k + 13], 336);
  EXPECT_EQ(std::string(b.begin() + 90 + 5, b.begin() + 90 + 14), "Office 27");
  EXPECT_EQ(b[90 + 3], 0xFC);
}

TEST(Edid, ASizeTheTimingFieldsCannotHoldLeavesNoTiming) {
  const auto b = makeEdid({4268, 1, 1, 1200, 680, 7680, 4320, 60, "Huge"});
  EXPECT_EQ(b[54], 0);
  EXPECT_EQ(b[55], 0);  // a display descriptor, not a timing
  EXPECT_EQ(std::accumulate(b.begin(), b.end(), 0) % 256, 0);
}

}  // namespace
}  // namespace tw::platform::sim
