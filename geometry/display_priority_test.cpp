#include "geometry/display_priority.hpp"

#include <gtest/gtest.h>

#include "model/testing_screens.hpp"

namespace tw {
namespace {

DisplayHardware panel(double widthMM, double heightMM, int64_t pixelWidth, int64_t pixelHeight) {
  DisplayHardware h;
  h.widthMM = widthMM;
  h.heightMM = heightMM;
  h.pixelWidth = pixelWidth;
  h.pixelHeight = pixelHeight;
  return h;
}

Screen screen(const std::string& uuid, std::optional<DisplayHardware> hardware, double width = 100) {
  Screen s = testing::makeScreen("D", uuid, {0, 0, width, 100});
  s.hardware = hardware;
  return s;
}

TEST(DisplayPriorityTest, BuiltInFromHardwareElsePrefix) {
  Screen s = screen("U", std::nullopt);
  s.physicalID = "builtin:anything";
  EXPECT_TRUE(DisplayPriority::builtIn(s));
  s.hardware = panel(300, 200, 1, 1);
  EXPECT_FALSE(DisplayPriority::builtIn(s));  // hardware decides even against the prefix
  s.hardware->builtIn = true;
  s.physicalID = "edid:1:2:3";
  EXPECT_TRUE(DisplayPriority::builtIn(s));
}

TEST(DisplayPriorityTest, RanksByEachRuleInTurn) {
  auto builtInPanel = panel(700, 400, 5120, 2880);
  builtInPanel.builtIn = true;
  auto estimated32 = panel(708, 398, 3840, 2160);
  estimated32.sizeEstimated = true;
  const auto measured27 = panel(597, 336, 2560, 1440);
  const auto measured27UnknownPixels = panel(597, 336, 0, 2160);

  const struct {
    const char* what;
    Screen first;
    Screen second;
  } cases[] = {
      {"external before built-in, whatever the size", screen("B", panel(300, 200, 1, 1)),
       screen("A", builtInPanel)},
      {"measured diagonal before an estimated one", screen("B", measured27), screen("A", estimated32)},
      {"known diagonal before no hardware", screen("B", measured27), screen("A", std::nullopt)},
      {"larger diagonal first", screen("B", panel(708, 398, 1, 1)), screen("A", measured27)},
      {"larger pixel area; unknown pixels use the local frame", screen("B", panel(597, 336, 3840, 2160)),
       screen("A", measured27UnknownPixels, 1000)},
      {"local frame area when pixels are unknown", screen("B", measured27UnknownPixels, 200),
       screen("A", measured27UnknownPixels, 100)},
      {"then the text key", screen("A", measured27), screen("B", measured27)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(DisplayPriority::precedes(c.first, c.second)) << c.what;
    EXPECT_FALSE(DisplayPriority::precedes(c.second, c.first)) << c.what;
    EXPECT_FALSE(DisplayPriority::precedes(c.first, c.first)) << c.what;
  }
}

TEST(DisplayPriorityTest, NonFiniteAreaFallsThroughToTheKey) {
  Screen a = screen("A", std::nullopt);
  Screen b = screen("B", std::nullopt);
  a.localFrame.width = std::nan("");
  EXPECT_TRUE(DisplayPriority::precedes(a, b));
  EXPECT_FALSE(DisplayPriority::precedes(b, a));
}

}  // namespace
}  // namespace tw
