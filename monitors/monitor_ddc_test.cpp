#include "monitors/monitor_ddc.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tw {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(MonitorDDCTest, FramesCarryTheirChecksums) {
  const auto bytes = [](const auto& frame) { return Bytes(frame.begin(), frame.end()); };
  EXPECT_EQ(bytes(MonitorDDC::request(0x10, false)), (Bytes{0x82, 0x01, 0x10, 0xAC}));
  EXPECT_EQ(bytes(MonitorDDC::request(0x10, true)), (Bytes{0x82, 0x01, 0x10, 0xFD}));
  EXPECT_EQ(bytes(MonitorDDC::write(0x10, 50)), (Bytes{0x84, 0x03, 0x10, 0x00, 0x32, 0x9A}));
  EXPECT_EQ(bytes(MonitorDDC::write(0x62, 75)), (Bytes{0x84, 0x03, 0x62, 0x00, 0x4B, 0x91}));
  EXPECT_EQ(bytes(MonitorDDC::write(0x10, 300)), (Bytes{0x84, 0x03, 0x10, 0x01, 0x2C, 0x85}));
}

TEST(MonitorDDCTest, AcceptsOnlyAWellFormedReplyToTheCodeAsked) {
  const Bytes good{0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0xF2};
  const MonitorDDC::Reading fifty{50, 100};
  EXPECT_EQ(MonitorDDC::reply(good, 0x10), fifty);
  EXPECT_EQ(MonitorDDC::ioAVReply(good, 0x10), fifty);
  EXPECT_EQ(MonitorDDC::reply(good, 0x0110), fifty) << "only the code's low byte is compared";

  Bytes byte1Zero = good;
  byte1Zero[1] = 0x00;
  EXPECT_EQ(MonitorDDC::reply(byte1Zero, 0x10), std::nullopt);
  EXPECT_EQ(MonitorDDC::ioAVReply(byte1Zero, 0x10), fifty);

  // Each bad reply keeps a checksum that holds, so only its own fault refuses it.
  const auto withChecksum = [](Bytes bytes) {
    uint8_t sum = 0xB4;
    for (size_t i = 4; i + 1 < bytes.size(); ++i) sum ^= bytes[i];
    if (bytes.size() == 11) bytes[10] = sum;
    return bytes;
  };
  const struct {
    const char* what;
    Bytes bytes;
  } refused[] = {
      {"10 bytes", Bytes(good.begin(), good.end() - 1)},
      {"12 bytes", [&] { Bytes b = good; b.push_back(0); return b; }()},
      {"result code 1", withChecksum({0x6E, 0x88, 0x02, 0x01, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0})},
      {"another code", withChecksum({0x6E, 0x88, 0x02, 0x00, 0x62, 0x00, 0x00, 0x64, 0x00, 0x32, 0})},
      {"maximum 0", withChecksum({0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0})},
      {"current above maximum", withChecksum({0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x65, 0})},
      {"wrong checksum", [&] { Bytes b = good; b[10] ^= 1; return b; }()},
      {"byte 1 zero and a wrong checksum", [&] { Bytes b = byte1Zero; b[10] ^= 1; return b; }()},
      {"byte 0 wrong", [&] { Bytes b = good; b[0] = 0x6F; return b; }()},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(MonitorDDC::reply(c.bytes, 0x10), std::nullopt) << c.what;
    EXPECT_EQ(MonitorDDC::ioAVReply(c.bytes, 0x10), std::nullopt) << c.what;
  }
  EXPECT_EQ(MonitorDDC::reply(withChecksum({0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x64, 0}), 0x10),
            (MonitorDDC::Reading{100, 100}))
      << "the current value may equal the maximum";
}

TEST(MonitorDDCTest, LevelsBecomeRawValuesHalvesAwayFromZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double level;
    uint16_t maximum;
    uint16_t raw;
  } cases[] = {
      {0.5, 100, 50},
      {0.125, 4, 1},
      {0.5, 75, 38},
      {std::numeric_limits<double>::quiet_NaN(), 100, 0},
      {-0.2, 100, 0},
      {inf, 100, 0},
      {1.7, 65535, 65535},
      {1, 60, 60},
  };
  for (const auto& c : cases) EXPECT_EQ(MonitorDDC::value(c.level, c.maximum), c.raw) << c.level << " of " << c.maximum;
}

}  // namespace
}  // namespace tw
