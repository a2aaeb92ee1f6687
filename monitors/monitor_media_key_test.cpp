#include "monitors/monitor_media_key.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "monitors/testing_monitor_controls.hpp"

namespace tw {
namespace {

using testing::monitorRow;
using Method = MonitorBrightnessMethod;

TEST(MonitorInputPolicyTest, GamesInFrontKeepTheirPlainKeyEvents) {
  struct Case {
    std::optional<std::string> category;
    bool gameMode;
    MonitorInputPolicy::Value expected;
  };
  const Case cases[] = {
      {"public.app-category.games", false, MonitorInputPolicy::mediaOnly},
      {"public.app-category.action-games", false, MonitorInputPolicy::mediaOnly},
      {"public.app-category.gamesfoo", false, MonitorInputPolicy::forwardedBrightness},
      {"public.app-category.gamesfoo", true, MonitorInputPolicy::mediaOnly},
      {"com.example.action-games", false, MonitorInputPolicy::forwardedBrightness},
      {"public.app-category.productivity", false, MonitorInputPolicy::forwardedBrightness},
      {std::nullopt, true, MonitorInputPolicy::mediaOnly},
      {std::nullopt, false, MonitorInputPolicy::forwardedBrightness},
  };
  for (const auto& each : cases) {
    const auto policy = MonitorInputPolicy::foreground(each.category, each.gameMode);
    EXPECT_EQ(policy, each.expected) << each.category.value_or("(none)") << " " << each.gameMode;
    EXPECT_EQ(policy.capturesForwardedBrightness(), each.expected == MonitorInputPolicy::forwardedBrightness);
  }
}

TEST(MonitorMediaKeyTest, KeysFromMediaEventsAndKeyCodes) {
  const std::pair<int64_t, std::optional<MonitorMediaKey::Value>> types[] = {
      {0, MonitorMediaKey::volumeUp},       {1, MonitorMediaKey::volumeDown}, {2, MonitorMediaKey::brightnessUp},
      {3, MonitorMediaKey::brightnessDown}, {7, MonitorMediaKey::mute},       {4, std::nullopt},
      {5, std::nullopt},                    {6, std::nullopt},                {8, std::nullopt},
      {16, std::nullopt},                   {0xFFFF, std::nullopt},
  };
  for (const auto& [type, expected] : types) {
    const int64_t data1 = (type << 16) | 0x0A00;
    const auto key = MonitorMediaKey::fromData1(data1);
    EXPECT_EQ(key.has_value(), expected.has_value()) << type;
    if (key && expected) {
      EXPECT_EQ(*key, *expected) << type;
    }
  }
  // Bits from 32 up are no part of the key type.
  EXPECT_EQ(MonitorMediaKey::fromData1((int64_t{1} << 40) | (int64_t{2} << 16) | 0x0A00), MonitorMediaKey::brightnessUp);
  EXPECT_FALSE(MonitorMediaKey::fromData1(int64_t{1} << 32 | (int64_t{4} << 16)));

  EXPECT_EQ(MonitorMediaKey::fromVirtualKeyCode(144), MonitorMediaKey::brightnessUp);
  EXPECT_EQ(MonitorMediaKey::fromVirtualKeyCode(145), MonitorMediaKey::brightnessDown);
  EXPECT_FALSE(MonitorMediaKey::fromVirtualKeyCode(143));
  EXPECT_FALSE(MonitorMediaKey::fromVirtualKeyCode(146));
  EXPECT_TRUE(MonitorMediaKey(MonitorMediaKey::brightnessDown).isBrightness());
  EXPECT_FALSE(MonitorMediaKey(MonitorMediaKey::mute).isBrightness());
}

TEST(MonitorMediaKeyTest, OnePressMovesALevelWithinTheRange) {
  struct Case {
    MonitorMediaKey::Value key;
    double level;
    bool fine;
    double expected;
  };
  const Case cases[] = {
      {MonitorMediaKey::brightnessUp, 0.97, false, 1},
      {MonitorMediaKey::volumeDown, 0.01, true, 0},
      {MonitorMediaKey::brightnessDown, 0.5, true, 0.484375},
      {MonitorMediaKey::volumeUp, 0.5, false, 0.5625},
      {MonitorMediaKey::mute, 0.5, false, 0.4375},
      {MonitorMediaKey::brightnessUp, std::numeric_limits<double>::quiet_NaN(), false, 0},
  };
  for (const auto& each : cases) {
    EXPECT_DOUBLE_EQ(MonitorMediaKey(each.key).adjusted(each.level, each.fine), each.expected)
        << each.key << " " << each.level << " " << each.fine;
  }
  EXPECT_DOUBLE_EQ(MonitorMediaKey(MonitorMediaKey::volumeUp).delta(true), 0.015625);
  EXPECT_DOUBLE_EQ(MonitorMediaKey(MonitorMediaKey::brightnessDown).delta(false), -0.0625);
}

// A press's handle that records each call and answers `answer`.
struct RecordingHandle {
  bool answer = true;
  std::vector<std::pair<std::optional<std::string>, bool>> calls;
  MonitorKeyPresses::Handle handle() {
    return [this](const std::optional<std::string>& target, bool fine) {
      calls.emplace_back(target, fine);
      return answer;
    };
  }
};

TEST(MonitorKeyPressesTest, RepeatsKeepTheFirstPressesTargetAndVerdict) {
  MonitorKeyPresses presses;
  RecordingHandle brightness;
  EXPECT_TRUE(presses.down("2", "A", true, true, brightness.handle()));
  // The pointer moved on to "B": the repeats still change "A", finely.
  EXPECT_TRUE(presses.down("2", "B", false, true, brightness.handle()));
  brightness.answer = false;  // a repeat's command not submitted is still taken
  EXPECT_TRUE(presses.down("2", "B", false, true, brightness.handle()));
  ASSERT_EQ(brightness.calls.size(), 3u);
  for (const auto& call : brightness.calls) EXPECT_EQ(call, std::make_pair(std::optional<std::string>("A"), true));
  EXPECT_TRUE(presses.up("2"));
  EXPECT_FALSE(presses.up("2")) << "a key-up without its press passes";

  RecordingHandle mute;
  EXPECT_TRUE(presses.down("7", "A", false, false, mute.handle()));
  EXPECT_TRUE(presses.down("7", "A", false, false, mute.handle()));
  EXPECT_TRUE(presses.down("7", "A", false, false, mute.handle()));
  EXPECT_EQ(mute.calls.size(), 1u) << "mute repeats are swallowed without acting";
  EXPECT_TRUE(presses.up("7"));
}

TEST(MonitorKeyPressesTest, PressesNotTakenPassWithTheirRepeatsAndKeyUp) {
  for (const bool modifierKept : {true, false}) {
    MonitorKeyPresses presses;
    RecordingHandle refused{.answer = false};
    const std::optional<bool> fine = modifierKept ? std::nullopt : std::optional<bool>(false);
    EXPECT_FALSE(presses.down("keyDown:144", "A", fine, true, refused.handle()));
    refused.answer = true;  // a usable monitor now: the held press still passes
    EXPECT_FALSE(presses.down("keyDown:144", "A", false, true, refused.handle()));
    EXPECT_FALSE(presses.up("keyDown:144"));
    EXPECT_EQ(refused.calls.size(), modifierKept ? 0u : 1u) << "a kept modifier combination never acts";
  }
  MonitorKeyPresses presses;
  RecordingHandle handle;
  EXPECT_TRUE(presses.down("0", "A", false, true, handle.handle()));
  presses.reset();
  EXPECT_FALSE(presses.up("0")) << "a press forgotten by a reset passes its key-up";
}

TEST(MonitorBrightnessTargetTest, AClickPinsTheKeysUntilItsDisplayGoes) {
  const std::vector rows = {monitorRow("A", 1, Method::ddc, 0.5), monitorRow("B", 2, Method::ddc, 0.5),
                            monitorRow("N", 3, Method::native, 0.5)};
  MonitorBrightnessTarget target;
  EXPECT_EQ(target.resolve(1, rows), 1u) << "without a click the pointer decides";
  EXPECT_EQ(target.resolve(9, rows), std::nullopt) << "a display without a row";
  EXPECT_EQ(target.resolve(std::nullopt, rows), std::nullopt);

  target.click(2, rows);
  EXPECT_EQ(target.clickedID, "B");
  EXPECT_EQ(target.resolve(1, rows), 2u);
  EXPECT_EQ(target.resolve(std::nullopt, rows), 2u);
  target.click(9, rows);
  EXPECT_EQ(target.clickedID, std::nullopt) << "a click on no known display unpins";
  EXPECT_EQ(target.resolve(1, rows), 1u);

  target.click(2, rows);
  const std::vector unplugged = {rows[0], rows[2]};
  EXPECT_EQ(target.resolve(3, unplugged), 3u);
  EXPECT_EQ(target.clickedID, std::nullopt);
  EXPECT_EQ(target.resolve(1, rows), 1u) << "the display coming back does not pin it again";
}

}  // namespace
}  // namespace tw
