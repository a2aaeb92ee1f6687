#include "monitors/monitor_control_state.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "monitors/monitor_error.hpp"
#include "monitors/monitor_hud_value.hpp"

namespace tw {
namespace {

MonitorControlState officeRow() {
  return {"6A0F14D2-8C11-4E0B-9D35-1F2A3B4C5D6E", 2, "Office 27", false, 0.5, MonitorBrightnessMethod::ddc,
          0.25, "Left monitor"};
}

TEST(MonitorControlStateTest, MethodsTravelAsTheirExactRawText) {
  for (const auto& [method, text] : monitorBrightnessMethodNames) {
    EXPECT_EQ(rawValue(method), text);
    EXPECT_EQ(monitorBrightnessMethodFromRawValue(text), method);
  }
  EXPECT_EQ(monitorBrightnessMethodFromRawValue("DDC"), std::nullopt);
  EXPECT_EQ(monitorBrightnessMethodFromRawValue("gamma"), std::nullopt);
}

TEST(MonitorControlStateTest, BothJsonFormsNameTheirKeysAndNeverTheTitle) {
  MonitorControlState row = officeRow();
  EXPECT_EQ(monitorControlEntry(row)->dump(),
            R"({"id":"6A0F14D2-8C11-4E0B-9D35-1F2A3B4C5D6E","displayID":2,"name":"Office 27","builtIn":false,)"
            R"("brightness":0.5,"method":"ddc","volume":0.25})");
  EXPECT_EQ(*monitorControlsReport({row}), R"([
  {
    "brightness": 0.5,
    "displayID": 2,
    "method": "ddc",
    "name": "Office 27",
    "volume": 0.25
  }
])");
  row.volume.reset();
  EXPECT_TRUE(monitorControlEntry(row)->at("volume").is_null());

  row.brightness = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(monitorControlEntry(row));
  EXPECT_FALSE(monitorControlsReport({row}));
}

TEST(MonitorControlStateTest, HUDValuesFollowOnlyTheirOwnDisplayAndQuantity) {
  MonitorControlState row = officeRow();
  row.volume.reset();
  const MonitorHUDValue shown = MonitorHUDValue::of(row, true);
  EXPECT_EQ(shown, (MonitorHUDValue{row.id, 2, "Left monitor", 0, true}));

  row.brightness = 0.9;
  EXPECT_EQ(shown.updated(row, false), shown) << "the other quantity";
  MonitorControlState other = row;
  other.id = "B";
  other.volume = 0.8;
  EXPECT_EQ(shown.updated(other, true), shown) << "another display";
  row.volume = 0.6;
  row.title.reset();
  EXPECT_EQ(shown.updated(row, true), (MonitorHUDValue{row.id, 2, "Office 27", 0.6, true}));
}

TEST(MonitorControlStateTest, ErrorsDescribeThemselves) {
  EXPECT_EQ(MonitorError(QuorvaneError("이 화면은 밝기를 조절할 수 없습니다.")).description(),
            "이 화면은 밝기를 조절할 수 없습니다.");
  EXPECT_EQ(MonitorError(MonitorControlFailure{"write", "모니터가 변경을 받지 못했습니다."}).description(),
            "모니터가 변경을 받지 못했습니다.");
  EXPECT_EQ(MonitorError(MonitorCancellation{}).description(), "cancelled");
  EXPECT_EQ(MonitorError(RemoteFailure::busy).description(), "busy");
  EXPECT_EQ(MonitorError(RemoteFailure::busy).remote(), RemoteFailure::busy);

  const auto raised = std::make_exception_ptr(std::runtime_error("not admitted"));
  const MonitorError passed = MonitorError::passedThrough(raised);
  EXPECT_EQ(passed.passed(), raised) << "the caller gets back exactly what it raised";
  EXPECT_EQ(passed.description(), "not admitted");
  EXPECT_EQ(passed.refusal(), nullptr);
}

}  // namespace
}  // namespace tw
