#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <unordered_set>
#include <vector>

#include "observation/display_panel_metadata.hpp"
#include "platform/sim/state/edid.hpp"

namespace tw {
namespace {

// A valid EDID base block of a 27-inch 2560 × 1440 monitor whose first
// descriptor is its native timing; `bytes()` fixes the base block's checksum.
struct EdidBuilder {
  std::vector<uint8_t> b = std::vector<uint8_t>(128, 0);

  EdidBuilder() {
    const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), b.begin());
    set(8, {0x10, 0xAC});               // vendor 0x10AC
    set(10, {0x34, 0x12});              // product 0x1234
    set(12, {0x78, 0x56, 0x34, 0x12});  // serial 0x12345678
    set(21, {60, 34});                  // centimetres
    b[24] = 0x02;                       // the first timing is the native one
    timing(54, 2560, 1440, 597, 336);
    display(72);
    display(90);
    display(108);
  }
  EdidBuilder& set(size_t at, std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return *this;
  }
  EdidBuilder& timing(size_t k, int h, int v, int wmm, int lmm) {
    std::fill(b.begin() + static_cast<ptrdiff_t>(k), b.begin() + static_cast<ptrdiff_t>(k + 18), 0);
    b[k] = 0x01;
    b[k + 1] = 0x02;  // any pixel clock
    b[k + 2] = h & 0xFF;
    b[k + 4] = static_cast<uint8_t>((h >> 8) << 4);
    b[k + 5] = v & 0xFF;
    b[k + 7] = static_cast<uint8_t>((v >> 8) << 4);
    b[k + 12] = wmm & 0xFF;
    b[k + 13] = lmm & 0xFF;
    b[k + 14] = static_cast<uint8_t>(((wmm >> 8) << 4) | (lmm >> 8));
    return *this;
  }
  EdidBuilder& display(size_t k) {
    std::fill(b.begin() + static_cast<ptrdiff_t>(k), b.begin() + static_cast<ptrdiff_t>(k + 18), 0);
    b[k + 3] = 0x10;
    return *this;
  }
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> out = b;
    out[127] = 0;
    out[127] = static_cast<uint8_t>(256 - std::accumulate(out.begin(), out.begin() + 128, 0) % 256);
    return out;
  }
};

struct Sizes {
  std::optional<double> widthMM, heightMM;
  std::optional<std::string> physicalSource;
  std::optional<int64_t> pixelWidth, pixelHeight;
  std::optional<std::string> pixelSource;
};

Sizes sizesOf(const DisplayPanelMetadata& m) {
  return {m.widthMM, m.heightMM, m.physicalSizeSource, m.pixelWidth, m.pixelHeight, m.pixelSizeSource};
}

void expectSizes(const DisplayPanelMetadata& m, const Sizes& want) {
  const Sizes got = sizesOf(m);
  EXPECT_EQ(got.widthMM, want.widthMM);
  EXPECT_EQ(got.heightMM, want.heightMM);
  EXPECT_EQ(got.physicalSource, want.physicalSource);
  EXPECT_EQ(got.pixelWidth, want.pixelWidth);
  EXPECT_EQ(got.pixelHeight, want.pixelHeight);
  EXPECT_EQ(got.pixelSource, want.pixelSource);
}

TEST(DisplayPanelMetadataEdidTest, RefusesBlocksThatAreNotUsable) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"127 bytes",
       [] {
         auto v = EdidBuilder().bytes();
         v.pop_back();
         return v;
       }()},
      {"empty", {}},
      {"bad header", EdidBuilder().set(0, {0x01}).bytes()},
      {"bad checksum",
       [] {
         auto v = EdidBuilder().bytes();
         v[127] ^= 1;
         return v;
       }()},
      {"vendor 80 00", EdidBuilder().set(8, {0x80, 0x00}).bytes()},
      {"product 0", EdidBuilder().set(10, {0x00, 0x00}).bytes()},
  };
  for (const auto& c : cases) EXPECT_FALSE(DisplayPanelMetadata::edid(c.bytes)) << c.name;
}

TEST(DisplayPanelMetadataEdidTest, ReadsIdentityFromTheBaseBlockOnly) {
  const auto base = DisplayPanelMetadata::edid(EdidBuilder().bytes());
  ASSERT_TRUE(base);
  EXPECT_EQ(base->identity, DisplayPanelIdentity(0x10AC, 0x1234, 0x12345678));
  EXPECT_FALSE(base->builtIn);

  // An extension block with a bad checksum changes nothing.
  auto extended = EdidBuilder().bytes();
  extended.resize(256, 0x5A);
  EXPECT_EQ(DisplayPanelMetadata::edid(extended), base);

  // The top bit of the manufacturer bytes is not part of the code; serial 0 stays 0.
  const auto masked = DisplayPanelMetadata::edid(EdidBuilder().set(8, {0x90, 0xAB}).set(12, {0, 0, 0, 0}).bytes());
  ASSERT_TRUE(masked);
  EXPECT_EQ(masked->identity, DisplayPanelIdentity(0x10AB, 0x1234, 0));
}

TEST(DisplayPanelMetadataEdidTest, TakesSizesFromCentimetresAndTheDetailedTimings) {
  const std::string cm = "edidCentimeters", detailed = "edidDetailedTiming", preferred = "edidPreferredTiming";
  const struct {
    const char* name;
    EdidBuilder edid;
    Sizes want;
  } cases[] = {
      {"600 x 340 mm at 2560 x 1440 fits its pixels",
       EdidBuilder().timing(54, 2560, 1440, 600, 340).set(21, {61, 35}),
       {600, 340, detailed, 2560, 1440, preferred}},
      {"600 x 340 mm at 1920 x 1200 does not: centimetres stay",
       EdidBuilder().timing(54, 1920, 1200, 600, 340).set(21, {61, 35}),
       {610, 350, cm, 1920, 1200, preferred}},
      {"no centimetres and a timing without image size",
       EdidBuilder().timing(54, 2560, 1440, 0, 0).set(21, {0, 34}),
       {{}, {}, {}, 2560, 1440, preferred}},
      {"feature bit clear: no pixel size", EdidBuilder().set(24, {0x00}), {597, 336, detailed, {}, {}, {}}},
      {"a display descriptor first: a later timing gives only the image size",
       EdidBuilder().display(54).timing(72, 1920, 1080, 531, 299),
       {531, 299, detailed, {}, {}, {}}},
      {"a first timing that gives the image size ends the walk",
       EdidBuilder().timing(72, 1920, 1080, 531, 299),
       {597, 336, detailed, 2560, 1440, preferred}},
      {"a first timing without image size lets a later one give it",
       EdidBuilder().timing(54, 2560, 1440, 0, 0).timing(72, 1920, 1080, 531, 299),
       {531, 299, detailed, 2560, 1440, preferred}},
      {"a timing too small for a panel gives nothing",
       EdidBuilder().timing(54, 300, 1440, 597, 336),
       {600, 340, cm, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto metadata = DisplayPanelMetadata::edid(c.edid.bytes());
    ASSERT_TRUE(metadata);
    expectSizes(*metadata, c.want);
  }
}

TEST(DisplayPanelMetadataEdidTest, ReadsTheSimulatedMonitorsBlock) {
  const auto bytes = platform::sim::makeEdid({4268, 41137, 808464432, 597, 336, 2560, 1440, 60, "Office 27"});
  const auto metadata = DisplayPanelMetadata::edid(bytes);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(metadata->identity, DisplayPanelIdentity(4268, 41137, 808464432));
  expectSizes(*metadata, {597, 336, "edidDetailedTiming", 2560, 1440, "edidPreferredTiming"});
}

TEST(DisplayPanelIdentityTest, KeepsFifteenBitsOfTheVendorAndHashesLikeItCompares) {
  const DisplayPanelIdentity identity(0x90AB, 7, 0);
  EXPECT_EQ(identity.vendor(), 0x10ABu);
  EXPECT_EQ(identity, DisplayPanelIdentity(0x10AB, 7, 0));
  const std::unordered_set<DisplayPanelIdentity> set = {identity, DisplayPanelIdentity(0x10AB, 7, 0),
                                                        DisplayPanelIdentity(0x10AB, 0, 7)};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace tw
