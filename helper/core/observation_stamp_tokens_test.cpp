#include "helper/core/observation_stamp_tokens.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "helper/core/native_observation_stamp.hpp"
#include "platform/mac/displays/displays.hpp"

namespace tw {
namespace {

// Online displays with their rotations, or a list that cannot be read.
class RotationTextDisplays final : public platform::Displays {
 public:
  std::map<uint32_t, double> rotations;  // in list order by number
  std::vector<uint32_t> order;
  int32_t status = 0;

  platform::DisplayListing online() const override { return {status, status == 0 ? order : std::vector<uint32_t>{}}; }
  platform::DisplayListing active() const override { return online(); }
  std::optional<platform::DisplayFacts> facts(uint32_t number) const override {
    const auto found = rotations.find(number);
    if (found == rotations.end()) return std::nullopt;
    platform::DisplayFacts facts;
    facts.number = number;
    facts.rotation = found->second;
    return facts;
  }
  std::vector<platform::DisplayMode> modes(uint32_t, bool) const override { return {}; }
  std::optional<platform::DisplayMode> currentMode(uint32_t) const override { return std::nullopt; }
  std::vector<platform::RegistryService> registry(uint32_t) const override { return {}; }
  std::vector<platform::ScreenEntry> screens() const override { return {}; }
};

TEST(ObservationStampRotationText, SortsAsTextRoundsAndFailsWithoutAList) {
  struct Case {
    std::vector<std::pair<uint32_t, double>> displays;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{2, 0}, {10, 90}}, "10:90|2:0"},
      {{{10, 90}, {2, 0}}, "10:90|2:0"},  // the platform's order does not count
      {{}, ""},
      {{{1, 89.5}, {3, 179.4}}, "1:90|3:179"},  // halves away from zero
      {{{7, -0.5}}, "7:-1"},
  };
  for (const auto& testCase : cases) {
    RotationTextDisplays displays;
    for (const auto& [number, degrees] : testCase.displays) {
      displays.order.push_back(number);
      displays.rotations[number] = degrees;
    }
    EXPECT_EQ(NativeObservationStamp::rotationText(displays).value(), testCase.expected);
  }

  RotationTextDisplays gone;  // listed, but gone before its rotation was read
  gone.order = {4};
  EXPECT_EQ(NativeObservationStamp::rotationText(gone).value(), "4:0");

  RotationTextDisplays failing;
  failing.status = 1000;
  const auto failed = NativeObservationStamp::rotationText(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "화면 회전 상태를 확인하지 못했습니다.");
}

DisplaySettingsCaptured stampCapture(const std::string& uuid, uint32_t mode) {
  DisplaySettingsCaptured capture;
  capture.displayUUID = uuid;
  capture.mode.id = mode;
  capture.mode.width = 1920;
  capture.mode.height = 1080;
  capture.mode.refreshRate = 60;
  return capture;
}

LiveEdgeRegion stampRegion(const std::string& display, double y) {
  return LiveEdgeRegion{{"DEV", display}, "right", {1920, y, 1, 100}};
}

StampGeometry stampGeometry() {
  return StampGeometry{"settings", "absent", {stampRegion("A", 0), stampRegion("B", 50)}, "812.5", "1:0"};
}

TEST(ObservationStampTokens, EachInputChangesItsTokenAndRegionOrderDoesNot) {
  const auto base = ObservationStampTokens::geometryDigest(stampGeometry()).value();

  auto reordered = stampGeometry();
  std::swap(reordered.regions[0], reordered.regions[1]);
  EXPECT_EQ(ObservationStampTokens::geometryDigest(reordered).value(), base);

  const std::vector<void (*)(StampGeometry&)> changes = {
      [](StampGeometry& g) { g.native = "other"; },
      [](StampGeometry& g) { g.configuration = "present:x"; },
      [](StampGeometry& g) { g.regions.pop_back(); },
      [](StampGeometry& g) { g.regions[0].rect[1] = 1; },
      [](StampGeometry& g) { g.activity = "900.0"; },
      [](StampGeometry& g) { g.activity.reset(); },
      [](StampGeometry& g) { g.rotations = "1:90"; },
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    auto changed = stampGeometry();
    changes[i](changed);
    EXPECT_NE(ObservationStampTokens::geometryDigest(changed).value(), base) << "change " << i;
  }

  // A missing activity reads as "missing", so it differs from any noted time
  // but not from a file that literally says so.
  auto missing = stampGeometry();
  missing.activity.reset();
  auto spelled = stampGeometry();
  spelled.activity = "missing";
  EXPECT_EQ(ObservationStampTokens::geometryDigest(missing).value(),
            ObservationStampTokens::geometryDigest(spelled).value());
}

TEST(ObservationStampTokens, SettingsTokenFollowsTheCapturesAndKeepsItsTokenOnFailure) {
  ObservationStampTokens tokens;
  const std::vector<DisplaySettingsCaptured> captures = {stampCapture("A", 1), stampCapture("B", 2)};
  const auto first = tokens.settings(captures).value();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(tokens.settings(captures).value(), first);

  auto changedMode = captures;
  changedMode[1].mode.id = 3;
  const auto changed = tokens.settings(changedMode).value();
  EXPECT_NE(changed, first);

  // A rate JSON cannot hold fails the derivation, leaving the holder as it was.
  auto unencodable = captures;
  unencodable[0].mode.refreshRate = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(tokens.settings(unencodable));
  EXPECT_EQ(tokens.settings(changedMode).value(), changed);

  // The same digest in a holder that starts empty, as in a one-shot helper.
  EXPECT_EQ(ObservationStampTokens::settingsDigest(captures).value(), first);
}

}  // namespace
}  // namespace tw
