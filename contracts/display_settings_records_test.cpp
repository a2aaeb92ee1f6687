#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "contracts/display_mode_option.hpp"
#include "contracts/display_settings_change.hpp"
#include "contracts/display_settings_inventory.hpp"
#include "contracts/testing_modes.hpp"

namespace tw {
namespace {

DisplayModeOption mode(int64_t w, int64_t h, int64_t pw, int64_t ph) { return testing::makeMode(w, h, pw, ph, 7); }

TEST(DisplayModeOptionTest, KeyLabelAndQuality) {
  const auto m = mode(1920, 1080, 3840, 2160);
  EXPECT_EQ(m.stableKey(), "1920x1080@3840x2160");
  EXPECT_EQ(m.logicalSizeLabel(), "1920 \xC3\x97 1080");
  EXPECT_TRUE(m.isHiDPI());
  EXPECT_EQ(m.quality(), DisplayModeQuality::hiDPI);

  auto unusable = m;
  unusable.isUsableForDesktopGUI = false;
  EXPECT_FALSE(unusable.isValid());
  EXPECT_FALSE(unusable.isHiDPI());
  EXPECT_EQ(unusable.quality(), DisplayModeQuality::standard);

  EXPECT_TRUE(mode(1000, 800, 1500, 1200).isHiDPI());
  EXPECT_FALSE(mode(1000, 800, 1500, 1192).isHiDPI());
  EXPECT_FALSE(mode(1920, 1080, 1920, 1080).isHiDPI());
}

TEST(DisplayModeOptionTest, ValidityBounds) {
  struct Case {
    const char* what;
    DisplayModeOption m;
    bool valid;
  };
  auto rate = [](double r) {
    auto m = mode(1920, 1080, 1920, 1080);
    m.refreshRate = r;
    return m;
  };
  const Case cases[] = {
      {"widest", mode(32768, 1, 32768, 1), true},
      {"too wide", mode(32769, 1, 32769, 1), false},
      {"tallest", mode(1, 32768, 1, 32768), true},
      {"zero height", mode(1, 0, 1, 0), false},
      {"most pixels", mode(100, 100, 65536, 65536), true},
      {"too many pixels", mode(100, 100, 65537, 100), false},
      {"fewer pixels than points", mode(100, 100, 99, 100), false},
      {"rate zero", rate(0), true},
      {"rate negative", rate(-1), false},
      {"rate infinite", rate(std::numeric_limits<double>::infinity()), false},
      {"rate NaN", rate(std::nan("")), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.m.isValid(), c.valid) << c.what;
}

TEST(DisplayModeOptionTest, CodingChecksTypesAndRanges) {
  auto m = mode(1512, 982, 3024, 1964);
  m.ioFlags = 0x4;
  auto back = json::decode<DisplayModeOption>(json::encode(m));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, m);
  m.ioFlags.reset();
  EXPECT_FALSE(m.toJson().contains("ioFlags"));

  const auto good = m.toJson();
  for (const auto& patch : {json::Json{{"id", -1}}, json::Json{{"id", 4294967296ULL}}, json::Json{{"isCurrent", 1}},
                            json::Json{{"refreshRate", "60"}}, json::Json{{"width", 1.5}}}) {
    auto j = good;
    j.update(patch);
    EXPECT_FALSE(json::decodeValue<DisplayModeOption>(j)) << patch.dump();
  }
  auto j = good;
  j.erase("isUsableForDesktopGUI");
  EXPECT_FALSE(json::decodeValue<DisplayModeOption>(j));

  EXPECT_EQ(json::encode(DisplayModeQuality::hiDPI), "\"hiDPI\"");
  EXPECT_TRUE(json::decode<DisplayModeQuality>("\"standard\""));
  EXPECT_FALSE(json::decode<DisplayModeQuality>("\"HiDPI\""));
}

DisplaySettingsInventory inventory(std::string physicalID) {
  DisplaySettingsInventory d;
  d.screenID = "mac/U1";
  d.displayUUID = "U1";
  d.physicalID = std::move(physicalID);
  d.name = "Studio";
  return d;
}

TEST(DisplaySettingsInventoryTest, PreferenceKeyKeepsOnlyIdentitiesThatNameTheMonitor) {
  const struct {
    const char* physicalID;
    bool kept;
  } cases[] = {
      {"builtin:1", true},
      {"builtin:", false},
      {"edid:1552:41008:16843009", true},
      {"edid:1552:41008:4294967295", true},
      {"edid:1552:41008:0", false},
      {"edid:1552::1", false},
      {"edid:1552:41008:1:7", false},
      {"edid:x:1:2", false},
      {"edid:+1:1:1", false},
      {"edid:4294967296:1:1", false},
      {"unverified:edid:1:2:3", false},
      {"unregistered:mac:U1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inventory(c.physicalID).preferenceKey(), c.kept ? c.physicalID : "mac/U1") << c.physicalID;
  }
}

TEST(DisplaySettingsInventoryTest, CurrentModeIsTheFirstMarked) {
  auto d = inventory("builtin:1");
  EXPECT_FALSE(d.currentMode());
  EXPECT_FALSE(d.currentModeID());
  d.modes = {mode(1, 1, 1, 1), mode(2, 2, 2, 2), mode(3, 3, 3, 3)};
  d.modes[0].id = 1;
  d.modes[1].id = 2;
  d.modes[2].id = 3;
  d.modes[1].isCurrent = d.modes[2].isCurrent = true;
  EXPECT_EQ(d.currentModeID(), 2u);
  EXPECT_EQ(d.currentMode(), d.modes[1]);
}

TEST(DisplaySettingsInventoryTest, OptionalMembersAreLeftOutAndRoundTrip) {
  auto d = inventory("edid:1:2:3");
  d.modes = {mode(1920, 1080, 3840, 2160)};
  const auto j = d.toJson();
  for (const char* key : {"hardware", "mirrorsDisplayUUID", "isVirtual"}) EXPECT_FALSE(j.contains(key)) << key;
  auto back = json::decodeValue<DisplaySettingsInventory>(j);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);

  d.hardware = DisplayHardware{false, 597, 336, 3840, 2160, std::nullopt, "edidPreferredTiming", std::nullopt};
  d.mirrorsDisplayUUID = "U0";
  d.isVirtual = false;
  back = json::decode<DisplaySettingsInventory>(json::encode(d));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);

  auto broken = j;
  broken["modes"][0].erase("id");
  EXPECT_FALSE(json::decodeValue<DisplaySettingsInventory>(broken));
}

TEST(DisplaySettingsInventoryTest, TextsCompareUnderCanonicalEquivalence) {
  auto precomposed = inventory("builtin:1");
  precomposed.name = "Caf\xC3\xA9";
  auto decomposed = precomposed;
  decomposed.name = "Cafe\xCC\x81";
  EXPECT_EQ(precomposed, decomposed);
  decomposed.name = "Cafe";
  EXPECT_NE(precomposed, decomposed);
}

TEST(DisplaySettingsChangeTest, AbsentMembersAreLeftOut) {
  DisplaySettingsChange c{"U1"};
  EXPECT_EQ(json::encode(c), R"({"displayUUID":"U1"})");
  c = {"U1", 42, "1920x1080@3840x2160", "mirror", "U2"};
  auto back = json::decode<DisplaySettingsChange>(json::encode(c));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
  EXPECT_FALSE(json::decode<DisplaySettingsChange>(R"({"modeID":1})"));
  EXPECT_FALSE(json::decode<DisplaySettingsChange>(R"({"displayUUID":"U1","modeID":-2})"));
}

}  // namespace
}  // namespace tw
