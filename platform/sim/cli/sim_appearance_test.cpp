#include "platform/sim/services/sim_appearance.hpp"

#include <gtest/gtest.h>

#include "platform/sim/cli/testing_sim_mac.hpp"

namespace tw::platform::sim {
namespace {

class SimAppearanceTest : public testing::SimMacTest {};

TEST_F(SimAppearanceTest, TheCommandsChangeWhatTheAppearanceReads) {
  SimAppearance appearance{SimHome(home())};
  // A Mac whose file was never written has the defaults.
  EXPECT_EQ(appearance.current(), AppearanceSettings{});

  ASSERT_EQ(command({"appearance", "light"}).exit, 0);
  ASSERT_EQ(command({"appearance", "reduce-motion", "on"}).exit, 0);
  ASSERT_EQ(command({"appearance", "contrast", "on"}).exit, 0);
  ASSERT_EQ(command({"appearance", "reduce-transparency", "on"}).exit, 0);
  ASSERT_EQ(command({"appearance", "accent", "#FF9500"}).exit, 0);
  ASSERT_EQ(command({"appearance", "desktop-picture", "/Library/Desktop Pictures/Dunes.heic"}).exit, 0);
  EXPECT_EQ(appearance.current(), (AppearanceSettings{.dark = false,
                                                      .increasedContrast = true,
                                                      .reduceMotion = true,
                                                      .reduceTransparency = true,
                                                      .accent = "#FF9500",
                                                      .desktopPicture = "/Library/Desktop Pictures/Dunes.heic"}));
  ASSERT_EQ(command({"appearance", "desktop-picture", "none"}).exit, 0);
  ASSERT_EQ(command({"appearance", "dark"}).exit, 0);
  EXPECT_FALSE(appearance.current().desktopPicture);
  EXPECT_TRUE(appearance.current().dark);

  for (const auto& words : std::vector<std::vector<std::string>>{
           {"appearance"}, {"appearance", "dim"}, {"appearance", "reduce-motion", "yes"},
           {"appearance", "accent", "blue"}, {"appearance", "accent", "#12345"}}) {
    EXPECT_EQ(command(words).exit, 2) << words.back();
  }
}

TEST(SimAppearance, MembersOfTheWrongKindReadAsTheirDefaults) {
  const auto read = appearanceSettingsOf(json::Json::parse(
      R"({"dark": "no", "reduceMotion": true, "accent": "#GGGGGG", "desktopPicture": 3})"));
  EXPECT_EQ(read, (AppearanceSettings{.reduceMotion = true}));
  EXPECT_EQ(appearanceSettingsOf(json::Json::array()), AppearanceSettings{});
  EXPECT_EQ(SimAppearance(std::nullopt).current(), AppearanceSettings{});
}

}  // namespace
}  // namespace tw::platform::sim
