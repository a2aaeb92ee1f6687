#include "contracts/physical_scale.hpp"

#include <gtest/gtest.h>

#include "contracts/testing_modes.hpp"
#include "contracts/text_size_choices.hpp"

namespace tw {
namespace {

using namespace DisplayTextSizePlanner;

using testing::makeMode;

DisplayHardware panel(double widthMM, double heightMM, int64_t pixelWidth = 0, int64_t pixelHeight = 0,
                      std::optional<std::string> source = std::nullopt) {
  return DisplayHardware{false,       widthMM,      heightMM,          pixelWidth,
                         pixelHeight, std::nullopt, std::move(source), std::nullopt};
}

const DisplayHardware kStudio = panel(597, 336, 3840, 2160, "edidPreferredTiming");

TEST(PhysicalScaleTest, NativeGridScalesThePictureToThePanel) {
  const auto native = physicalScale(makeMode(1920, 1080, 3840, 2160), kStudio);
  ASSERT_TRUE(native);
  EXPECT_NEAR(native->millimetersPerPoint, 0.31102, 1e-5);
  EXPECT_DOUBLE_EQ(native->millimetersPerPointX, 0.3109375);
  EXPECT_NEAR(native->millimetersPerPointY, 0.31111, 1e-5);
  EXPECT_NEAR(*native->nativePixelsPerInch, 163.33, 1e-2);
  EXPECT_DOUBLE_EQ(*native->panelPixelsPerRenderPixel, 1);
  EXPECT_DOUBLE_EQ(native->panelAreaSquareCM, 2005.92);
  EXPECT_NEAR(native->activeAreaSquareCM, 2005.92, 1e-9);
  EXPECT_DOUBLE_EQ(native->renderPixelsPerPointX, 2);
  EXPECT_NEAR(native->logicalPointsPerCM(), 10 / 0.31102, 1e-3);

  const auto scaled = physicalScale(makeMode(2560, 1440, 5120, 2880), kStudio);
  ASSERT_TRUE(scaled);
  EXPECT_DOUBLE_EQ(*scaled->panelPixelsPerRenderPixel, 0.75);
  EXPECT_NEAR(scaled->millimetersPerPoint, 0.23327, 1e-5);
  EXPECT_NEAR(scaled->activeAreaSquareCM, 2005.92, 1e-9);

  // Without a trusted grid the picture fills the panel along its tighter side.
  for (const auto& source : {std::optional<std::string>(), std::optional<std::string>("guess")}) {
    auto hardware = kStudio;
    hardware.pixelSizeSource = source;
    const auto filled = physicalScale(makeMode(1920, 1080, 3840, 2160), hardware);
    ASSERT_TRUE(filled);
    EXPECT_DOUBLE_EQ(filled->millimetersPerPoint, 0.3109375);
    EXPECT_DOUBLE_EQ(filled->millimetersPerPointY, 0.3109375);
    EXPECT_NEAR(filled->activeAreaSquareCM, 2004.800625, 1e-9);
    EXPECT_FALSE(filled->nativePixelsPerInch);
    EXPECT_FALSE(filled->panelPixelsPerRenderPixel);
  }
}

TEST(PhysicalScaleTest, PortraitModeUsesTheTurnedPanel) {
  const auto landscape = physicalScale(makeMode(1920, 1080, 3840, 2160), kStudio);
  const auto portrait = physicalScale(makeMode(1080, 1920, 2160, 3840), kStudio);
  ASSERT_TRUE(landscape && portrait);
  EXPECT_DOUBLE_EQ(portrait->millimetersPerPoint, landscape->millimetersPerPoint);
  EXPECT_DOUBLE_EQ(portrait->millimetersPerPointX, landscape->millimetersPerPointY);
}

TEST(PhysicalScaleTest, NoScaleWithoutTrustworthyFacts) {
  auto estimated = kStudio;
  estimated.sizeEstimated = true;
  auto unusable = makeMode(1920, 1080, 3840, 2160);
  unusable.isUsableForDesktopGUI = false;
  const struct {
    const char* what;
    DisplayModeOption mode;
    std::optional<DisplayHardware> hardware;
  } cases[] = {
      {"no hardware", makeMode(1920, 1080, 3840, 2160), std::nullopt},
      {"invalid mode", unusable, kStudio},
      {"size estimated", makeMode(1920, 1080, 3840, 2160), estimated},
      {"panel too short", makeMode(400, 100, 800, 200), panel(199.6, 49.9)},
      {"diagonal above 150 inches", makeMode(1920, 1080, 3840, 2160), panel(3400, 1912.5)},
      {"panel shape", makeMode(1920, 1200, 3840, 2400), panel(597, 336)},
      {"native grid shape", makeMode(1920, 1080, 3840, 2160), panel(597, 336, 2560, 1600, "displayAttributes")},
      {"pixels not square", makeMode(1920, 1080, 3840, 2200), kStudio},
      {"scale above 5 mm/pt", makeMode(160, 90, 160, 90), panel(1000, 562.5)},
  };
  for (const auto& c : cases) EXPECT_FALSE(physicalScale(c.mode, c.hardware)) << c.what;
  EXPECT_FALSE(millimetersPerPoint(makeMode(1920, 1080, 3840, 2200), kStudio));
  EXPECT_TRUE(millimetersPerPoint(makeMode(1920, 1080, 3840, 2160), kStudio));
  EXPECT_TRUE(millimetersPerPoint(makeMode(400, 100, 800, 200), panel(200, 50)));
}

DisplaySettingsInventory display(std::vector<DisplayModeOption> modes,
                                 std::optional<DisplayHardware> hardware = std::nullopt, bool builtIn = false) {
  DisplaySettingsInventory d;
  d.screenID = "mac/A";
  d.displayUUID = "A";
  d.physicalID = "edid:1:2:3";
  d.isBuiltIn = builtIn;
  d.hardware = std::move(hardware);
  d.modes = std::move(modes);
  return d;
}

TEST(RenderingQualityTest, WholePixelsPerPointAndThePanelsOwnGrid) {
  const auto grid = panel(597, 336, 1920, 1080, "displayAttributes");
  auto flagged = makeMode(1920, 1080, 3840, 2160);
  flagged.ioFlags = 0x20;
  auto plainFlags = makeMode(1920, 1080, 3840, 2160);
  plainFlags.ioFlags = 0x4;
  const struct {
    const char* what;
    DisplayModeOption mode;
    DisplaySettingsInventory display;
    bool acceptable;
  } cases[] = {
      {"1x is the native grid", makeMode(1920, 1080, 1920, 1080), display({}, grid), true},
      {"1x is not the native grid", makeMode(1280, 720, 1280, 720), display({}, grid), false},
      {"1x without a trusted grid", makeMode(1920, 1080, 1920, 1080), display({}), false},
      {"2x without hardware", makeMode(1440, 900, 2880, 1800), display({}), true},
      {"pixels not a whole multiple", makeMode(1512, 945, 2880, 1800), display({}), false},
      {"different multiples", makeMode(1000, 1000, 2000, 3000), display({}), false},
      {"unsuitable flag", flagged, display({}), false},
      {"harmless flag", plainFlags, display({}), true},
      {"shape off the grid, external", makeMode(1920, 1000, 3840, 2000),
       display({}, panel(600, 300, 2000, 1000, "builtInPanel")), false},
      {"shape within the built-in tolerance", makeMode(1920, 1000, 3840, 2000),
       display({}, panel(600, 300, 2000, 1000, "builtInPanel"), true), true},
  };
  for (const auto& c : cases) EXPECT_EQ(hasAcceptableRenderingQuality(c.mode, c.display), c.acceptable) << c.what;
}

std::vector<std::string> keys(const std::vector<DisplayModeOption>& modes) {
  std::vector<std::string> out;
  for (const auto& m : modes) out.push_back(m.stableKey() + "#" + std::to_string(m.id));
  return out;
}

TEST(ModeChoicesTest, HiDPIModesOfThePanelsShapeMostPointsFirst) {
  auto d = display({makeMode(1280, 720, 2560, 1440, 1), makeMode(3840, 2160, 3840, 2160, 2), makeMode(1920, 1200, 3840, 2400, 3),
                    makeMode(2560, 1440, 5120, 2880, 4), makeMode(1600, 900, 3200, 1800, 5)},
                   kStudio);
  EXPECT_EQ(keys(choices(d)),
            (std::vector<std::string>{"2560x1440@5120x2880#4", "1600x900@3200x1800#5", "1280x720@2560x1440#1"}));
  // Without a HiDPI mode the panel's own grid is offered.
  EXPECT_EQ(choices(display({makeMode(3840, 2160, 3840, 2160)}, kStudio)).size(), 1u);
  EXPECT_TRUE(choices(display({})).empty());
  EXPECT_TRUE(choices(display({makeMode(1920, 1080, 1920, 1080)})).empty());
}

TEST(ModeChoicesTest, OneModePerSizeByCurrentRateDefaultThenHigherRate) {
  auto rated = [](double rate, uint32_t id, bool isDefault = false, bool current = false) {
    auto m = makeMode(1920, 1080, 3840, 2160, id);
    m.refreshRate = rate;
    m.isDefault = isDefault;
    m.isCurrent = current;
    return m;
  };
  // A current mode of another size sets the reference rate.
  auto reference = [](double rate) {
    auto m = makeMode(1280, 720, 2560, 1440, 99);
    m.refreshRate = rate;
    m.isCurrent = true;
    return m;
  };
  const struct {
    const char* what;
    std::vector<DisplayModeOption> modes;
    uint32_t chosen;
  } cases[] = {
      {"current wins", {rated(60, 1), rated(50, 2, false, true)}, 2},
      {"nearer to the current rate", {rated(120, 1, true), rated(59.94, 2), reference(60)}, 2},
      {"default without a reference rate", {rated(120, 1), rated(60, 2, true)}, 2},
      {"rates within 0.01 Hz tie", {rated(60.005, 1), rated(60, 2, true), reference(60)}, 2},
      {"higher rate", {rated(60, 1), rated(120, 2)}, 2},
      {"smaller id on a full tie", {rated(60, 3), rated(60, 2)}, 2},
  };
  for (const auto& c : cases) {
    const auto offered = choices(display(c.modes));
    const auto it = std::find_if(offered.begin(), offered.end(), [](const auto& m) { return m.width == 1920; });
    ASSERT_NE(it, offered.end()) << c.what;
    EXPECT_EQ(it->id, c.chosen) << c.what;
  }
}

TEST(ModeChoicesTest, BuiltInPanelGroupsByWidthAndPrefersMorePoints) {
  const auto d =
      display({makeMode(1512, 945, 3024, 1890, 1), makeMode(1512, 982, 3024, 1964, 2), makeMode(1800, 1169, 3600, 2338, 3)},
              std::nullopt, true);
  EXPECT_EQ(keys(choices(d)), (std::vector<std::string>{"1800x1169@3600x2338#3", "1512x982@3024x1964#2"}));
}

}  // namespace
}  // namespace tw
