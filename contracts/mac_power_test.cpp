#include <gtest/gtest.h>

#include "contracts/mac_power_change.hpp"
#include "contracts/mac_power_snapshot.hpp"

namespace tw {
namespace {

MacPowerSnapshot sampleSnapshot() {
  MacPowerSnapshot s;
  s.machineID = "M";
  s.macName = "Mac";
  s.screenSaver = {300, true, true};
  s.lockDelay = {0, true, false};
  s.sources = {{"ac", {std::nullopt, true, false}, 0},
               {"battery", {120, false, false}, 10},
               {"ups", {60, true, false}, std::nullopt},
               {"ac", {600, true, false}, 5}};
  return s;
}

TEST(MacPowerSnapshotTest, ValueAndCanChangePerSettingAndSource) {
  const MacPowerSnapshot s = sampleSnapshot();
  using V = std::optional<MacPowerValue>;
  using S = MacPowerSetting;
  struct Case {
    S setting;
    std::optional<std::string> source;
    V value;
    bool canChange;
  };
  const Case cases[] = {
      {S::screenSaver, std::nullopt, MacPowerValue{300, {}}, false},  // managed: a value, but fixed
      {S::lockDelay, std::nullopt, MacPowerValue{0, {}}, true},
      {S::displayOff, std::nullopt, std::nullopt, false},             // no source named
      {S::displayOff, "ac", MacPowerValue{}, true},                   // never turns off: present, empty
      {S::displayOff, "battery", std::nullopt, false},                // unavailable timer
      {S::displayOff, "AC", std::nullopt, false},                     // ids are case-sensitive
      {S::keepWorking, "ac", MacPowerValue{{}, true}, true},          // the first "ac" wins
      {S::keepWorking, "battery", MacPowerValue{{}, false}, true},
      {S::keepWorking, "ups", std::nullopt, false},
      {S::keepWorking, "none", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s.value(c.setting, c.source), c.value) << int(c.setting) << " " << c.source.value_or("-");
    EXPECT_EQ(s.canChange(c.setting, c.source), c.canChange) << int(c.setting) << " " << c.source.value_or("-");
  }
  EXPECT_TRUE(s.sources[0].keepWorking());
  EXPECT_FALSE(s.sources[2].keepWorking());
}

TEST(MacPowerSnapshotTest, LockDelayFollowsTheMirroringRule) {
  MacPowerSnapshot s = sampleSnapshot();
  EXPECT_TRUE(s.canChange(MacPowerSetting::lockDelay, std::nullopt));  // mirroring unknown counts as off
  s.mirroringAutomaticAuthentication = true;
  EXPECT_FALSE(s.canChange(MacPowerSetting::lockDelay, std::nullopt));
  s.canResolveMirroringLock = true;
  EXPECT_TRUE(s.canChange(MacPowerSetting::lockDelay, std::nullopt));
  s.lockDelay.managed = true;
  EXPECT_FALSE(s.canChange(MacPowerSetting::lockDelay, std::nullopt));
}

TEST(MacPowerSnapshotTest, CodingRequiresTheTimerFlagsAndTheCaptureTime) {
  MacPowerSnapshot s = sampleSnapshot();
  s.capturedAt = Date{760000000};
  const json::Json j = s.toJson(DateForm::iso8601);
  EXPECT_EQ(j["capturedAt"], "2025-01-31T07:06:40Z");
  EXPECT_EQ(j["sources"][0].dump(), R"({"id":"ac","displayOff":{"available":true,"managed":false},"systemSleepMinutes":0})");
  EXPECT_EQ(json::decodeValue<MacPowerSnapshot>(j, DateForm::iso8601).value(), s);

  EXPECT_FALSE(json::decode<MacPowerTimer>(R"({"seconds":5})"));
  json::Json noTime = j;
  noTime.erase("capturedAt");
  EXPECT_FALSE(json::decodeValue<MacPowerSnapshot>(noTime, DateForm::iso8601));
}

TEST(MacPowerChangeTest, OptionalFieldsAreLeftOutAndTheSettingMustBeKnown) {
  EXPECT_EQ(json::encode(MacPowerValue{}), "{}");
  MacPowerChange change{"M", MacPowerSetting::keepWorking, std::nullopt, MacPowerValue{{}, false},
                        MacPowerValue{{}, true}};
  const std::string text = json::encode(change);
  EXPECT_EQ(text, R"({"machineID":"M","field":"keepWorking","expected":{"enabled":false},"desired":{"enabled":true}})");
  EXPECT_EQ(json::decode<MacPowerChange>(text).value(), change);
  EXPECT_FALSE(json::decode<MacPowerChange>(R"({"machineID":"M","field":"sleep","expected":{},"desired":{}})"));
  EXPECT_FALSE(json::decode<MacPowerChange>(R"({"machineID":"M","field":"lockDelay","expected":{}})"));
}

}  // namespace
}  // namespace tw
