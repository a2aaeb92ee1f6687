#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "observation/display_panel_metadata.hpp"

namespace tw {
namespace {

using json::Json;

std::optional<DisplayPanelMetadata> parse(const char* properties) {
  return DisplayPanelMetadata::registry(Json::parse(properties));
}

TEST(DisplayPanelMetadataRegistryTest, ReadsOnlyWholeNonNegativeNumbers) {
  // The serial shows how a value reads: unreadable is 0, readable but beyond
  // 32 bits refuses the whole record.
  const struct {
    const char* serial;
    std::optional<uint32_t> read;  // absent: no record
  } cases[] = {
      {"27", 27},         {"27.0", 27},
      {"27.5", 0},        {"true", 0},
      {"\"27\"", 0},      {"-1", 0},
      {"1e19", 0},        {"9223372036854775808.0", {}},
      {"4294967296", {}}, {"4294967295", 4294967295u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    const auto metadata = DisplayPanelMetadata::registry(Json::parse(
        std::string(R"({"external":true,"DisplayVendorID":4268,"DisplayProductID":5,"DisplaySerialNumber":)") +
        c.serial + "}"));
    ASSERT_EQ(metadata.has_value(), c.read.has_value());
    if (c.read) {
      EXPECT_EQ(metadata->identity, DisplayPanelIdentity(4268, 5, *c.read));
    }
  }
  // A vendor that does not read leaves no identity, and so no record.
  for (const char* vendor : {"27.5", "true", "\"27\"", "-1", "0"}) {
    EXPECT_FALSE(DisplayPanelMetadata::registry(
        Json::parse(std::string(R"({"external":true,"DisplayProductID":5,"DisplayVendorID":)") + vendor + "}")))
        << vendor;
  }
}

TEST(DisplayPanelMetadataRegistryTest, PrefersProductAttributesWithoutFallingBackPastAnUnreadableCode) {
  const auto fromAttributes = parse(R"({"DisplayVendorID":1,"DisplayProductID":2,"DisplaySerialNumber":3,
      "DisplayAttributes":{"ProductAttributes":{"LegacyManufacturerID":4268,"ProductID":41137}}})");
  ASSERT_TRUE(fromAttributes);
  EXPECT_EQ(fromAttributes->identity, DisplayPanelIdentity(4268, 41137, 3));

  // A text where the vendor belongs: the service's own code is not used.
  EXPECT_FALSE(parse(R"({"DisplayVendorID":1,"DisplayProductID":2,
      "DisplayAttributes":{"ProductAttributes":{"LegacyManufacturerID":"4268"}}})"));
  const auto builtIn = parse(R"({"DisplayVendorID":1,"DisplayProductID":2,"DisplayWidth":3024,"DisplayHeight":1964,
      "DisplayAttributes":{"ProductAttributes":{"LegacyManufacturerID":"4268"}}})");
  ASSERT_TRUE(builtIn);
  EXPECT_FALSE(builtIn->identity);
  EXPECT_TRUE(builtIn->builtIn);
}

TEST(DisplayPanelMetadataRegistryTest, RefusesASerialBeyondThirtyTwoBitsEvenForTheBuiltInPanel) {
  EXPECT_FALSE(parse(R"({"DisplayVendorID":1552,"DisplayProductID":41012,"DisplaySerialNumber":4294967296,
      "DisplayWidth":3024,"DisplayHeight":1964})"));
}

TEST(DisplayPanelMetadataRegistryTest, TellsTheBuiltInPanelAndItsSizes) {
  const auto panel = parse(R"({"DisplayWidth":3024,"DisplayHeight":1964,
      "DisplayAttributes":{"MaxHorizontalImageSize":30,"MaxVerticalImageSize":20.0}})");
  ASSERT_TRUE(panel);
  EXPECT_EQ(*panel, (DisplayPanelMetadata{.builtIn = true,
                                          .widthMM = 300,
                                          .heightMM = 200,
                                          .pixelWidth = 3024,
                                          .pixelHeight = 1964,
                                          .physicalSizeSource = "registryCentimeters",
                                          .pixelSizeSource = "builtInPanel"}));

  // "external" true overrides a panel-like size; with no identity nothing is left.
  EXPECT_FALSE(parse(R"({"external":true,"DisplayWidth":3024,"DisplayHeight":1964})"));
  // Only a boolean true counts as external.
  EXPECT_TRUE(parse(R"({"external":1,"DisplayWidth":3024,"DisplayHeight":1964})")->builtIn);
  // Nothing names a panel.
  EXPECT_FALSE(parse(R"({"DisplayWidth":100,"DisplayHeight":1964})"));
  EXPECT_FALSE(DisplayPanelMetadata::registry(Json::array()));
}

TEST(DisplayPanelMetadataRegistryTest, ChoosesThePixelSizeByItsFirstSource) {
  const char* identity = R"("DisplayVendorID":1,"DisplayProductID":2)";
  const auto timing = [](int h, int v, const char* flags) {
    return std::string(R"({"HorizontalAttributes":{"Active":)") + std::to_string(h) +
           R"(},"VerticalAttributes":{"Active":)" + std::to_string(v) + "}," + flags + "}";
  };
  const std::string preferred = R"("IsPreferred":true,"IsVirtual":false)";
  const struct {
    const char* name;
    std::string members;
    std::optional<int64_t> width, height;
    std::optional<std::string> source;
  } cases[] = {
      {"native format",
       R"("DisplayAttributes":{"NativeFormatHorizontalPixels":3840,"NativeFormatVerticalPixels":2160},"TimingElements":[)" +
           timing(5120, 2880, preferred.c_str()) + "]",
       3840, 2160, "displayAttributes"},
      {"equal products: the first wins",
       R"("TimingElements":[)" + timing(3840, 2160, preferred.c_str()) + "," + timing(2160, 3840, preferred.c_str()) +
           "]",
       3840, 2160, "preferredTiming"},
      {"the largest preferred, real timing",
       R"("TimingElements":[)" + timing(1920, 1080, preferred.c_str()) + "," +
           timing(7680, 4320, R"("IsPreferred":false,"IsVirtual":false)") + "," +
           timing(6016, 3384, R"("IsPreferred":true)") + "," +
           timing(5120, 2880, R"("IsPreferred":true,"IsVirtual":true)") + "," + timing(2560, 1440, preferred.c_str()) +
           "]",
       2560, 1440, "preferredTiming"},
      {"a list with a member that is not a map",
       R"("TimingElements":[)" + timing(2560, 1440, preferred.c_str()) + ",3]",
       {},
       {},
       {}},
      {"native format out of bounds, no timings",
       R"("DisplayAttributes":{"NativeFormatHorizontalPixels":40000,"NativeFormatVerticalPixels":2160})",
       {},
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto metadata =
        DisplayPanelMetadata::registry(Json::parse("{" + std::string(identity) + "," + c.members + "}"));
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->pixelWidth, c.width);
    EXPECT_EQ(metadata->pixelHeight, c.height);
    EXPECT_EQ(metadata->pixelSizeSource, c.source);
  }
}

}  // namespace
}  // namespace tw
