#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <set>

#include "helper/native/display_settings_control.hpp"
#include "helper/native/testing_overridden_displays.hpp"
#include "platform/sim/cli/commands.hpp"
#include "platform/sim/cli/mac_setup.hpp"
#include "platform/sim/displays/sim_displays.hpp"
#include "platform/sim/displays/sim_registry.hpp"

namespace tw {
namespace {

namespace C = DisplaySettingsControl;

class DisplaySettingsReadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::sim::initMac(home_, {})); }

  void sim(std::vector<std::string> words) {
    words.insert(words.end(), {"--home", home_.home(), "--quiet"});
    const auto result = platform::sim::runCommand(words);
    ASSERT_EQ(result.exit, 0) << result.err;
  }
  DisplaySettingsFacilities facilities(std::optional<std::string> saved = std::nullopt) const {
    return {displays_, {displays_, registry_, &coreDisplay_}, [] { return std::string("MID"); }, [saved] { return saved; }};
  }

  QTemporaryDir dir_;
  platform::sim::SimHome home_{dir_.path().toStdString()};
  platform::sim::SimDisplays simDisplays_{home_};
  testing::OverriddenDisplays displays_{simDisplays_};
  platform::sim::SimRegistry registry_{home_};
  platform::sim::SimCoreDisplay coreDisplay_{home_};
};

TEST_F(DisplaySettingsReadTest, OneEntryPerDisplayWithItsNamesIdentitiesAndModes) {
  sim({"display", "add", "--external", "--serial", "0", "--no-name", "--mode", "1920x1080@60", "--at", "10000,0"});
  sim({"display", "set", "1", "name", "none"});
  sim({"display", "set", "3", "mirror", "2"});
  auto inventory = C::inventory(facilities());
  ASSERT_TRUE(inventory) << inventory.error().message;
  ASSERT_EQ(inventory->size(), 3u);
  const auto& panel = (*inventory)[0];
  EXPECT_EQ(panel.name, "내장 디스플레이");
  EXPECT_EQ(panel.physicalID, "builtin:MID");
  EXPECT_EQ(panel.screenID, "MID/" + panel.displayUUID) << "no saved device: the machine identity";
  EXPECT_TRUE(panel.isBuiltIn);
  EXPECT_TRUE(panel.isMain);
  EXPECT_TRUE(panel.hardware);
  EXPECT_EQ(panel.isVirtual, false);
  EXPECT_EQ((*inventory)[1].name, "Office 27");
  const auto& unnamed = (*inventory)[2];
  EXPECT_EQ(unnamed.name, "디스플레이 3");
  EXPECT_EQ(unnamed.physicalID, "unverified:MID:" + unnamed.displayUUID);
  EXPECT_EQ(unnamed.mirrorsDisplayUUID, (*inventory)[1].displayUUID);
  EXPECT_FALSE((*inventory)[1].mirrorsDisplayUUID);

  for (const auto& entry : *inventory) {
    std::set<uint32_t> ids;
    for (const auto& m : entry.modes) {
      EXPECT_TRUE(ids.insert(m.id).second) << entry.name << " repeats mode " << m.id;
      EXPECT_EQ(m.isDefault, (m.ioFlags.value_or(0) & 4) != 0);
    }
    EXPECT_EQ(std::count_if(entry.modes.begin(), entry.modes.end(), [](const auto& m) { return m.isCurrent; }), 1)
        << entry.name;
  }
  EXPECT_EQ(panel.modes.size(), 5u) << "low-resolution duplicates are listed";

  inventory = C::inventory(facilities("DEV"));
  ASSERT_TRUE(inventory);
  EXPECT_EQ((*inventory)[0].screenID, "DEV/" + (*inventory)[0].displayUUID);
}

TEST_F(DisplaySettingsReadTest, AllModesAddsTheCurrentModeAndKeepsTheFirstOfEachIdentifier) {
  const auto current = displays_.currentMode(2);
  ASSERT_TRUE(current);
  platform::DisplayMode first{7, 1280, 720, 1280, 720, 60, 0, true, false};
  platform::DisplayMode repeated = first;
  repeated.width = 640;
  displays_.modesOverride[2] = {first, repeated};
  EXPECT_EQ(C::allModes(displays_, 2), (std::vector<platform::DisplayMode>{first, *current}));

  const auto inventory = C::inventory(facilities());
  ASSERT_TRUE(inventory) << inventory.error().message;
  const auto& modes = (*inventory)[1].modes;
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_FALSE(modes[0].isCurrent);
  EXPECT_TRUE(modes[1].isCurrent);
}

TEST_F(DisplaySettingsReadTest, CaptureAndItsFailures) {
  sim({"display", "move", "2", "-2560,-300"});
  auto captured = C::capture(displays_);
  ASSERT_TRUE(captured) << captured.error().message;
  ASSERT_EQ(captured->size(), 2u);
  const auto& external = (*captured)[1];
  EXPECT_EQ(external.x, -2560);
  EXPECT_EQ(external.y, -300);
  EXPECT_FALSE(external.isMain);
  EXPECT_TRUE((*captured)[0].isMain);
  EXPECT_TRUE(external.mode.isCurrent);
  EXPECT_EQ(external.mode.width, 2560);

  // The JSON form keeps every field and leaves an absent mirror source out.
  const auto encoded = json::encode(external);
  EXPECT_EQ(encoded.find("mirrorsDisplayUUID"), std::string::npos);
  const auto decoded = json::decode<DisplaySettingsCaptured>(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, external);
  EXPECT_FALSE(json::decode<DisplaySettingsCaptured>(R"({"displayUUID":"A","mode":{},"x":1,"y":2,"isMain":true})"));
  EXPECT_FALSE(json::decode<DisplaySettingsCaptured>(R"({"displayUUID":"A","mode":)" + json::encode(external.mode) +
                                                     R"(,"x":2147483648,"y":2,"isMain":true})"));

  for (const double x : {3e9, -3e9, std::nan("")}) {
    displays_.originXOverride = x;
    captured = C::capture(displays_);
    ASSERT_FALSE(captured) << x << ": fails instead of being converted";
    EXPECT_EQ(captured.error().message, "디스플레이 배치가 범위를 초과합니다.");
  }
  displays_.originXOverride = 2147483647.9;
  captured = C::capture(displays_);
  ASSERT_TRUE(captured);
  EXPECT_EQ((*captured)[0].x, INT32_MAX) << "the fraction is dropped";
  displays_.originXOverride.reset();

  platform::DisplayListing tooMany;
  for (uint32_t n = 1; n <= 129; ++n) tooMany.numbers.push_back(n);
  displays_.onlineOverride = tooMany;
  EXPECT_EQ(C::capture(displays_).error().message, "연결된 디스플레이를 읽을 수 없습니다.");
  displays_.onlineOverride = platform::DisplayListing{0, {1, 99}};
  EXPECT_EQ(C::capture(displays_).error().message, "현재 디스플레이 해상도를 읽을 수 없습니다.");
  EXPECT_EQ(C::uuid(displays_, 99).error().message, "디스플레이 식별자를 읽을 수 없습니다.");
}

}  // namespace
}  // namespace tw
