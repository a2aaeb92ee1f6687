#include "platform/sim/displays/sim_displays.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/runtime/files/atomic_write.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"

namespace tw::platform::sim {
namespace {

class SimDisplaysTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initMac(home_, {})); }
  void sim(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", home_.home()});
    ASSERT_EQ(runCommand(words).exit, 0);
  }
  QTemporaryDir dir_;
  SimHome home_{dir_.path().toStdString()};
  SimDisplays displays_{home_};
};

TEST_F(SimDisplaysTest, AnswersTheDisplayListAndEachDisplaysFacts) {
  EXPECT_EQ(displays_.online().numbers, (std::vector<uint32_t>{1, 2}));
  const auto panel = displays_.facts(1).value();
  EXPECT_TRUE(panel.main);
  EXPECT_TRUE(panel.builtIn);
  EXPECT_EQ(panel.bounds, (DisplayBounds{0, 0, 1512, 982}));
  const auto monitor = displays_.facts(2).value();
  EXPECT_FALSE(monitor.main);
  EXPECT_EQ(monitor.bounds, (DisplayBounds{1512, 0, 2560, 1440}));
  EXPECT_EQ(monitor.vendor, 4268u);
  EXPECT_EQ(monitor.widthMM, 597.0);
  EXPECT_FALSE(displays_.facts(3));

  // Low-resolution duplicates only when all modes are asked for.
  EXPECT_EQ(displays_.modes(1, false).size(), 4u);
  EXPECT_EQ(displays_.modes(1, true).size(), 5u);
  EXPECT_EQ(displays_.currentMode(1)->pixelWidth, 3024);
}

TEST_F(SimDisplaysTest, DescribesEachPanelInTheRegistry) {
  const auto panel = displays_.registry(1);
  ASSERT_EQ(panel.size(), 1u);
  EXPECT_EQ(panel[0].serviceClass, "IOMobileFramebuffer");
  EXPECT_EQ(panel[0].properties["external"], false);
  EXPECT_EQ(panel[0].properties["DisplayWidth"], 3024);
  EXPECT_FALSE(panel[0].properties.contains("EDID"));

  const auto monitor = displays_.registry(2);
  ASSERT_EQ(monitor.size(), 1u);
  const auto& attributes = monitor[0].properties["DisplayAttributes"];
  EXPECT_EQ(attributes["ProductAttributes"]["LegacyManufacturerID"], 4268);
  EXPECT_EQ(attributes["MaxHorizontalImageSize"], 60);
  ASSERT_TRUE(monitor[0].properties["EDID"].is_binary());
  EXPECT_EQ(monitor[0].properties["EDID"].get_binary().size(), 128u);
  EXPECT_TRUE(displays_.registry(3).empty());
}

TEST_F(SimDisplaysTest, ReportsMirrorsAndTheChangesOfEveryCall) {
  sim({"display", "set", "1", "mirror", "2"});
  const auto mirror = displays_.facts(1).value();
  EXPECT_EQ(mirror.mirrorOf, 2u);
  EXPECT_TRUE(mirror.inMirrorSet);
  EXPECT_FALSE(mirror.main);
  EXPECT_TRUE(displays_.facts(2)->inMirrorSet);
  EXPECT_TRUE(displays_.facts(2)->main);

  sim({"display", "unplug", "2"});
  EXPECT_EQ(displays_.online().numbers, (std::vector<uint32_t>{1}));
  EXPECT_FALSE(displays_.facts(2));

  ASSERT_TRUE(writeFileAtomically(home_.path("displays.json"), "{", 0600));
  EXPECT_EQ(displays_.online().status, 1000);
}

TEST_F(SimDisplaysTest, StagedFaultsFailTheirReadsAndAreCounted) {
  sim({"fault", "add", "api:displays.online", "--status", "1001", "--count", "1"});
  EXPECT_EQ(displays_.online().status, 1001);
  EXPECT_EQ(displays_.online().numbers, (std::vector<uint32_t>{1, 2})) << "one use only";

  sim({"fault", "add", "api:displays.active", "--error", "call failed", "--count", "2"});
  for (int i = 0; i < 2; ++i) {
    const auto failed = displays_.active();
    EXPECT_EQ(failed.status, 1000);
    EXPECT_TRUE(failed.numbers.empty());
  }
  EXPECT_EQ(displays_.active().numbers, (std::vector<uint32_t>{1, 2}));

  // A rule may name the display, by number or by UUID.
  sim({"fault", "add", "api:displays.facts", "--absent", "--match", "number=2", "--count", "1"});
  EXPECT_TRUE(displays_.facts(1));
  EXPECT_FALSE(displays_.facts(2));
  EXPECT_TRUE(displays_.facts(2));
  const std::string uuid = *displays_.facts(2)->uuid;
  for (const char* call : {"modes", "currentMode", "registry"}) {
    sim({"fault", "add", std::string("api:displays.") + call, "--error", "gone", "--match", "uuid=" + uuid,
         "--count", "1"});
  }
  EXPECT_TRUE(displays_.modes(2, true).empty());
  EXPECT_FALSE(displays_.currentMode(2));
  EXPECT_TRUE(displays_.registry(2).empty());
  EXPECT_FALSE(displays_.modes(2, true).empty());
  EXPECT_TRUE(displays_.currentMode(2));
  EXPECT_FALSE(displays_.registry(2).empty());

  // A delay alone lets the call answer.
  sim({"fault", "add", "api:displays.online", "--delay-ms", "1", "--count", "1"});
  EXPECT_EQ(displays_.online().numbers, (std::vector<uint32_t>{1, 2}));
}

TEST_F(SimDisplaysTest, GivesEachScreenItsFrameVisibleFrameAndSafeArea) {
  sim({"display", "set", "1", "menu-bar", "37"});
  sim({"display", "set", "1", "safe-area-top", "32"});
  sim({"display", "set", "2", "dock-inset", "70"});
  const auto screens = displays_.screens();
  ASSERT_EQ(screens.size(), 2u);
  // y up from the main screen's bottom: the monitor's 1440 points stand 458 below.
  EXPECT_EQ(screens[0].frame, (DisplayBounds{0, 0, 1512, 982}));
  EXPECT_EQ(screens[0].visibleFrame, (DisplayBounds{0, 0, 1512, 945}));
  EXPECT_EQ(screens[0].safeAreaTop, 32);
  EXPECT_EQ(screens[1].frame, (DisplayBounds{1512, -458, 2560, 1440}));
  EXPECT_EQ(screens[1].visibleFrame, (DisplayBounds{1512, -388, 2560, 1370}));
  EXPECT_EQ(screens[1].safeAreaTop, 0);

  for (const char* bad : {"-1", "x", "10001"}) {
    std::vector<std::string> words{"display", "set", "1", "menu-bar", bad, "--home", home_.home()};
    EXPECT_NE(runCommand(words).exit, 0) << bad;
  }
}

}  // namespace
}  // namespace tw::platform::sim
