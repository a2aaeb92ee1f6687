#include "observation/display_panel_metadata.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <limits>
#include <vector>

#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/displays/sim_displays.hpp"

namespace tw {
namespace {

TEST(DisplayPanelMetadataTest, PlausibleSizes) {
  EXPECT_TRUE(DisplayPanelMetadata::pixels(320, 200));
  EXPECT_TRUE(DisplayPanelMetadata::pixels(32768, 32768));
  EXPECT_FALSE(DisplayPanelMetadata::pixels(319, 200));
  EXPECT_FALSE(DisplayPanelMetadata::pixels(1920, std::nullopt));
  EXPECT_TRUE(DisplayPanelMetadata::physicalSize(597, 336));
  EXPECT_TRUE(DisplayPanelMetadata::physicalSize(3000, 2000));
  EXPECT_FALSE(DisplayPanelMetadata::physicalSize(49, 336));
  EXPECT_FALSE(DisplayPanelMetadata::physicalSize(4000, 2000));  // above 150 inches
  EXPECT_FALSE(DisplayPanelMetadata::physicalSize(std::numeric_limits<double>::quiet_NaN(), 336));
}

TEST(DisplayPanelMetadataTest, UniqueRefusesAmbiguousMatches) {
  const DisplayPanelIdentity office(4268, 41137, 0);
  const DisplayPanelIdentity other(4268, 41137, 9);
  const DisplayPanelMetadata panel{.builtIn = true, .pixelWidth = 3024};
  const DisplayPanelMetadata secondPanel{.builtIn = true, .pixelWidth = 2560};
  const DisplayPanelMetadata monitor{.identity = office, .widthMM = 597};
  const DisplayPanelMetadata monitorAgain{.identity = office, .widthMM = 600};
  const DisplayPanelMetadata builtInWithTheSameIdentity{.identity = office, .builtIn = true};

  // The built-in panel is found by its flag, whatever its identity.
  EXPECT_EQ(DisplayPanelMetadata::unique(other, true, {monitor, panel}, {}), panel);
  EXPECT_FALSE(DisplayPanelMetadata::unique(other, true, {panel, secondPanel}, {}));

  EXPECT_EQ(DisplayPanelMetadata::unique(office, false, {panel, builtInWithTheSameIdentity, monitor}, {office, other}),
            monitor);
  // Once among the online displays, twice among the records.
  EXPECT_FALSE(DisplayPanelMetadata::unique(office, false, {monitor, monitorAgain}, {office, other}));
  // Twin panels online (serial 0 on both): they cannot be told apart.
  EXPECT_FALSE(DisplayPanelMetadata::unique(office, false, {monitor}, {office, office}));
  EXPECT_FALSE(DisplayPanelMetadata::unique(office, false, {monitor}, {other}));
}

TEST(DisplayPanelMetadataTest, FindsEachPanelOfTheSimulatedMac) {
  QTemporaryDir dir;
  const platform::sim::SimHome home(dir.path().toStdString());
  ASSERT_TRUE(platform::sim::initMac(home, {}));
  const platform::sim::SimDisplays displays(home);

  std::vector<DisplayPanelMetadata> panels, edids;
  std::vector<DisplayPanelIdentity> online;
  for (uint32_t number : displays.online().numbers) {
    const auto facts = displays.facts(number).value();
    online.emplace_back(facts.vendor, facts.model, facts.serial);
    for (const auto& service : displays.registry(number)) {
      if (auto panel = DisplayPanelMetadata::registry(service.properties)) panels.push_back(*panel);
      if (const auto edid = service.properties.find("EDID"); edid != service.properties.end() && edid->is_binary()) {
        if (auto parsed = DisplayPanelMetadata::edid(edid->get_binary())) edids.push_back(*parsed);
      }
    }
  }
  ASSERT_EQ(online.size(), 2u);
  ASSERT_EQ(panels.size(), 2u);
  ASSERT_EQ(edids.size(), 1u);

  const auto builtIn = DisplayPanelMetadata::unique(online[0], true, panels, online);
  ASSERT_TRUE(builtIn);
  EXPECT_EQ(builtIn->pixelWidth, 3024);
  EXPECT_EQ(builtIn->pixelSizeSource, "displayAttributes");
  const auto monitor = DisplayPanelMetadata::unique(online[1], false, panels, online);
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->identity, edids[0].identity);
  EXPECT_EQ(monitor->physicalSizeSource, "registryCentimeters");
  EXPECT_EQ(edids[0].physicalSizeSource, "edidDetailedTiming");
}

}  // namespace
}  // namespace tw
