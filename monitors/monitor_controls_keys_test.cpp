#include <gtest/gtest.h>

#include "monitors/monitor_controls.hpp"
#include "monitors/testing_monitor_controls.hpp"

namespace tw {
namespace {

using testing::monitorRow;
using Method = MonitorBrightnessMethod;
using Key = MonitorMediaKey;

class MonitorKeysTest : public testing::MonitorControlsFixture {
 protected:
  void SetUp() override {
    MonitorControlsFixture::SetUp();
    // "D" an external DDC monitor with speakers at 0.4, "N" the built-in
    // panel, "U" a display without brightness control, "S" an external
    // monitor without speakers.
    load({monitorRow("D", 1, Method::ddc, 0.8, 0.4), monitorRow("N", 2, Method::native, 0.5),
          monitorRow("U", 3, Method::unavailable, 0.5), monitorRow("S", 4, Method::software, 0.3)});
    hud.clear();
    model->audioTarget = [this] { return audioTarget; };
  }

  // The level and the adjustments of the pending intent of `key`.
  std::pair<double, std::vector<MonitorAdjustment>> pending(const std::string& key) const {
    const auto& intent = model->intents.at(key);
    return {intent.value, intent.adjustments.value_or(std::vector<MonitorAdjustment>())};
  }

  std::optional<std::string> audioTarget = "D";
};

TEST_F(MonitorKeysTest, BrightnessKeysStepTheDisplayTheyAddress) {
  EXPECT_TRUE(model->handle(Key::brightnessUp, 1, true));
  EXPECT_EQ(pending("D/brightness"), std::make_pair(0.8 + 1.0 / 64, std::vector{MonitorAdjustment::delta(1.0 / 64)}));
  EXPECT_TRUE(model->handle(Key::brightnessDown, 4, false));
  EXPECT_EQ(pending("S/brightness"), std::make_pair(0.3 - 1.0 / 16, std::vector{MonitorAdjustment::delta(-1.0 / 16)}));
  EXPECT_EQ(hud, (std::vector<std::string>{"update D brightness", "show D brightness", "update S brightness",
                                            "show S brightness"}));
}

TEST_F(MonitorKeysTest, KeysWithoutAUsableRowQueueNothing) {
  struct Case {
    const char* what;
    Key::Value key;
    std::optional<uint32_t> display;
    std::optional<std::string> audio;
  };
  const Case cases[] = {
      {"the built-in panel", Key::brightnessUp, 2, "D"},
      {"no brightness control", Key::brightnessDown, 3, "D"},
      {"no display", Key::brightnessUp, std::nullopt, "D"},
      {"a display without a row", Key::brightnessUp, 9, "D"},
      {"no audio target", Key::volumeUp, 1, std::nullopt},
      {"an audio target without a volume", Key::volumeDown, 1, "S"},
      {"an audio target without a row", Key::mute, 1, "X"},
  };
  for (const auto& each : cases) {
    audioTarget = each.audio;
    EXPECT_FALSE(model->handle(each.key, each.display, false)) << each.what;
  }
  EXPECT_TRUE(model->intents.empty());
  EXPECT_TRUE(hud.empty());

  audioTarget = "D";
  model->accepting = false;
  EXPECT_FALSE(model->handle(Key::brightnessUp, 1, false)) << "a model that takes no input";
  EXPECT_FALSE(model->handle(Key::volumeUp, std::nullopt, false));
  EXPECT_TRUE(model->intents.empty());
}

TEST_F(MonitorKeysTest, VolumeKeysStepTheMonitorPlayingTheSound) {
  EXPECT_TRUE(model->handle(Key::volumeDown, std::nullopt, true));
  EXPECT_EQ(pending("D/volume"), std::make_pair(0.384375, std::vector{MonitorAdjustment::delta(-1.0 / 64)}));
  EXPECT_EQ(hud, (std::vector<std::string>{"update D volume", "show D volume"}));
}

TEST_F(MonitorKeysTest, MuteSilencesAndRestoresTheRememberedVolume) {
  EXPECT_TRUE(model->handle(Key::mute, std::nullopt, false));
  EXPECT_EQ(pending("D/volume"), std::make_pair(0.0, std::vector{MonitorAdjustment::mute()}));
  EXPECT_EQ(model->unmuted.at("D"), 0.4);
  EXPECT_TRUE(model->handle(Key::mute, std::nullopt, false));
  EXPECT_DOUBLE_EQ(pending("D/volume").first, 0.4);
  EXPECT_EQ(model->unmuted.at("D"), 0.4) << "the remembered level stays";
}

TEST_F(MonitorKeysTest, MuteOfASilentMonitorWithNothingRememberedGivesHalfVolume) {
  reset();
  load({monitorRow("Q", 5, Method::ddc, 0.5, 0.0)});
  audioTarget = "Q";
  model->audioTarget = [this] { return audioTarget; };
  EXPECT_TRUE(model->handle(Key::mute, std::nullopt, false));
  EXPECT_EQ(pending("Q/volume"), std::make_pair(0.5, std::vector{MonitorAdjustment::mute()}));
  EXPECT_FALSE(model->unmuted.contains("Q"));
}

}  // namespace
}  // namespace tw
