#include "model/display_hardware.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tw {
namespace {

TEST(DisplayHardwareTest, DiagonalOnlyForPlausibleSizes) {
  const struct {
    double widthMM, heightMM;
    std::optional<double> inches;
  } cases[] = {
      {597, 336, 26.97}, {60, 40, std::nullopt}, {4000, 3000, std::nullopt},
      {0, 336, std::nullopt}, {-597, 336, std::nullopt}, {INFINITY, 336, std::nullopt}, {597, NAN, std::nullopt},
  };
  for (const auto& c : cases) {
    DisplayHardware h;
    h.widthMM = c.widthMM;
    h.heightMM = c.heightMM;
    h.sizeEstimated = true;  // the diagonal does not look at it
    const auto inches = h.diagonalInches();
    ASSERT_EQ(inches.has_value(), c.inches.has_value()) << c.widthMM << "×" << c.heightMM;
    if (inches) {
      EXPECT_NEAR(*inches, *c.inches, 0.01);
    }
  }
}

TEST(DisplayHardwareTest, CodingLeavesOutAbsentOptionalsAndNeedsEveryRequiredKey) {
  const char* text = R"({"builtIn":false,"widthMM":597,"heightMM":336,"pixelWidth":2560,"pixelHeight":1440})";
  auto hardware = json::decode<DisplayHardware>(text);
  ASSERT_TRUE(hardware) << hardware.error();
  EXPECT_FALSE(hardware->sizeEstimated || hardware->pixelSizeSource || hardware->physicalSizeSource);
  EXPECT_EQ(json::encode(*hardware), R"({"builtIn":false,"widthMM":597.0,"heightMM":336.0,"pixelWidth":2560,"pixelHeight":1440})");

  auto full = *hardware;
  full.physicalSizeSource = "edidCentimeters";
  full.sizeEstimated = false;
  EXPECT_EQ(json::decode<DisplayHardware>(json::encode(full)).value(), full);

  for (const char* key : {"builtIn", "widthMM", "heightMM", "pixelWidth", "pixelHeight"}) {
    auto j = json::Json::parse(text);
    j.erase(key);
    EXPECT_FALSE(json::decodeValue<DisplayHardware>(j)) << key;
  }
  EXPECT_FALSE(json::decode<DisplayHardware>(
      R"({"builtIn":0,"widthMM":597,"heightMM":336,"pixelWidth":2560,"pixelHeight":1440})"));
}

}  // namespace
}  // namespace tw
