#include "dispatcher/result_encoders.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tw {
namespace {

MonitorControlState monitorRow(MonitorBrightnessMethod method, std::optional<double> volume) {
  MonitorControlState row;
  row.id = "0D9C7E31-5A2B-4C1D-8E6F-7A8B9C0D1E2F";
  row.displayID = 4'294'967'295u;
  row.name = "외장 모니터";
  row.brightness = 0.25;
  row.method = method;
  row.volume = volume;
  row.title = "책상 왼쪽";
  return row;
}

TEST(MonitorEntries, CarryExactlyTheSevenKeysWithAnAbsentVolumeAsNull) {
  const auto entries = monitorEntries({monitorRow(MonitorBrightnessMethod::ddc, std::nullopt),
                                       monitorRow(MonitorBrightnessMethod::software, 0.5)});
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  const RemoteJSON::Value& silent = (*entries)[0];
  EXPECT_EQ(silent, RemoteJSON::Value::parse(R"({"id":"0D9C7E31-5A2B-4C1D-8E6F-7A8B9C0D1E2F",
      "displayID":4294967295,"name":"외장 모니터","builtIn":false,"brightness":0.25,"method":"ddc",
      "volume":null})"));
  ASSERT_TRUE(silent.contains("volume"));
  EXPECT_TRUE(silent["volume"].is_null());
  EXPECT_EQ((*entries)[1]["volume"], 0.5);

  const std::pair<MonitorBrightnessMethod, const char*> methods[] = {
      {MonitorBrightnessMethod::native, "native"},
      {MonitorBrightnessMethod::ddc, "ddc"},
      {MonitorBrightnessMethod::software, "software"},
      {MonitorBrightnessMethod::unavailable, "unavailable"}};
  for (const auto& [method, text] : methods) {
    EXPECT_EQ(monitorEntries({monitorRow(method, 0.1)}).value()[0]["method"], text);
  }

  auto broken = monitorRow(MonitorBrightnessMethod::ddc, std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(monitorEntries({broken}));
}

TEST(DisplayEntries, TakeTheLocalFrameAndARotationOnlyWhereOneIsReported) {
  Screen plain;
  plain.device = "mac-a";
  plain.uuid = "A1";
  plain.name = "내장 디스플레이";
  plain.frame = {1920, 0, 1512, 982};
  plain.localFrame = {0, 0, 1512, 982};
  plain.primary = true;
  Screen turned = plain;
  turned.uuid = "B2";
  turned.primary = false;
  turned.rotationDegrees = 90;

  const auto entries = displayEntries({plain, turned});
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ((*entries)[0], RemoteJSON::Value::parse(R"({"uuid":"A1","name":"내장 디스플레이",
      "frame":{"x":0.0,"y":0.0,"width":1512.0,"height":982.0},"primary":true})"));
  EXPECT_FALSE((*entries)[0].contains("rotation"));
  EXPECT_EQ((*entries)[1]["rotation"], 90);
  EXPECT_TRUE((*entries)[1]["rotation"].is_number_integer());

  turned.localFrame.width = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(displayEntries({plain, turned}));
}

TEST(ResultEncoders, ListIdentifiersAndNamesInOrder) {
  Screen a;
  a.device = "mac-a";
  a.uuid = "A1";
  Screen b = a;
  b.uuid = "B2";
  EXPECT_EQ(screenIdentifiers({a, b}), RemoteJSON::Value::parse(R"(["mac-a/A1","mac-a/B2"])"));
  EXPECT_EQ(changeDisplayIdentifiers({{.displayUUID = "X"}, {.displayUUID = "Y"}}),
            RemoteJSON::Value::parse(R"(["X","Y"])"));
  EXPECT_EQ(shortcutNames({{ShortcutSetting::dismissControlEscape, true}, {ShortcutSetting::local, false}}),
            RemoteJSON::Value::parse(R"(["local","dismissControlEscape"])"));
}

TEST(DecodedRotationChange, ReadsTheRecordOrFailsWithTheDecodersError) {
  const auto change =
      decodedRotationChange(RemoteJSON::Value::parse(R"({"action":"rotate","displayUUID":"A1","degrees":90})"));
  ASSERT_TRUE(change) << change.error();
  EXPECT_EQ(change->degrees, 90);
  EXPECT_EQ(change->displayUUID, "A1");

  const auto wrong = decodedRotationChange(RemoteJSON::Value::parse(R"({"action":"spin"})"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code(), "indeterminate");
  EXPECT_FALSE(decodedRotationChange(RemoteJSON::Value::parse("[1]")));
}

}  // namespace
}  // namespace tw
