#include "rpc/mac_power_session_header.hpp"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(MacPowerSessionHeader, CarriesTheRequestAndThePasswordFlag) {
  const MacPowerChange change{"M", MacPowerSetting::keepWorking, std::nullopt, MacPowerValue{{}, false},
                              MacPowerValue{{}, true}};
  auto header = json::decode<MacPowerSessionHeader>(
      R"({"request":{"operation":"setMacPowerSetting","protocolVersion":2,"macPowerChange":)" +
      json::encode(change) + R"(},"hasPassword":true})");
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->request.macPowerChange, change);
  EXPECT_TRUE(header->hasPassword);
  EXPECT_FALSE(json::decode<MacPowerSessionHeader>(R"({"request":{"operation":"x"}})"));
}

}  // namespace
}  // namespace tw
