#include "dispatcher/monitor_actions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "dispatcher/testing_device_controls.hpp"

namespace tw::testing {
namespace {

constexpr const char* kStudio = "A1B2C3D4-0000-4000-8000-0000000000A1";
constexpr const char* kBuiltIn = "E5F6A7B8-0000-4000-8000-0000000000B2";

class MonitorActionTest : public DeviceControlTest {
 protected:
  void SetUp() override {
    DeviceControlTest::SetUp();
    menu_->rows = {
        {kStudio, 7, "Studio", false, 0.5, MonitorBrightnessMethod::ddc, 0.25, "Desk left"},
        {kBuiltIn, 1, "Built-in", true, 1.0, MonitorBrightnessMethod::native, std::nullopt, std::nullopt},
    };
  }

  static RemoteJSON::Object write(RemoteJSON::Value uuid, RemoteJSON::Value field, RemoteJSON::Value expected,
                                  RemoteJSON::Value desired) {
    return {{"displayUUID", std::move(uuid)},
            {"field", std::move(field)},
            {"expected", std::move(expected)},
            {"desired", std::move(desired)}};
  }
};

TEST_F(MonitorActionTest, TheReadListsEveryMonitorInTheMenusOrderWithANullVolumeWhereThereIsNone) {
  *allowed_ = false;  // a read never asks the gate
  auto dispatcher = devices();
  const Result read = execute(*dispatcher, command("monitorControls"));
  ASSERT_TRUE(read) << read.error();
  const RemoteJSON::Value expected = RemoteJSON::Value::parse(R"({"monitors": [
      {"id": "A1B2C3D4-0000-4000-8000-0000000000A1", "displayID": 7, "name": "Studio", "builtIn": false,
       "brightness": 0.5, "method": "ddc", "volume": 0.25},
      {"id": "E5F6A7B8-0000-4000-8000-0000000000B2", "displayID": 1, "name": "Built-in", "builtIn": true,
       "brightness": 1.0, "method": "native", "volume": null}]})");
  EXPECT_EQ(RemoteJSON::Value(*read), expected);
  EXPECT_TRUE(read->at("monitors")[1].contains("volume")) << "null, not left out";
  EXPECT_EQ(menu_->reads, 1);
  EXPECT_TRUE(leaseFiles().empty());

  menu_->failure = RemoteError(RemoteFailure::busy);
  const Result busy = execute(*dispatcher, command("monitorControls"));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), RemoteFailure::busy);
}

TEST_F(MonitorActionTest, WithoutAStatusMenuTheReadIsOfflineButTheWriteAProtocolError) {
  withMenu_ = false;
  auto dispatcher = devices();
  const Result read = execute(*dispatcher, command("monitorControls"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), RemoteFailure::offline);
  const Result written = execute(*dispatcher, command("setMonitorControl", write(kStudio, "brightness", 0.5, 0.75)));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), RemoteFailure::protocolError);
  EXPECT_TRUE(leaseFiles().empty());
}

TEST_F(MonitorActionTest, AWriteAnswersTheCallersTextTheFieldAndTheLevelTheMenuReports) {
  const struct {
    const char* uuid;
    const char* field;
    double expected;
    double desired;
  } rows[] = {
      {kStudio, "brightness", 0.5, 0.75},
      {kStudio, "volume", 1, 0},  // both ends of the range pass
  };
  auto dispatcher = devices();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.field);
    size_t leasesDuring = 0;
    menu_->beforeAdmission = [&] { leasesDuring = leaseFiles().size(); };
    const Result written = execute(*dispatcher, command("setMonitorControl", write(row.uuid, row.field, row.expected,
                                                                                     row.desired)));
    ASSERT_TRUE(written) << written.error();
    const RemoteJSON::Object expected{{"displayUUID", row.uuid}, {"field", row.field}, {"value", row.desired}};
    EXPECT_EQ(*written, expected);
    ASSERT_FALSE(menu_->writes.empty());
    EXPECT_EQ(menu_->writes.back().volume, std::string(row.field) == "volume");
    EXPECT_EQ(menu_->writes.back().expected, row.expected);
    EXPECT_EQ(menu_->admissions.back(), "passed");
    EXPECT_EQ(leasesDuring, 1u) << "the permit lives while the menu writes";
    EXPECT_TRUE(leaseFiles().empty()) << "and goes with the execution";
  }
  EXPECT_EQ(menu_->rows[0].brightness, 0.75);
  EXPECT_EQ(menu_->rows[0].volume, 0.0);
}

TEST_F(MonitorActionTest, AUUIDInLowerCaseReachesTheMenuAndTheResultUnchanged) {
  const std::string lower = QString(kStudio).toLower().toStdString();
  menu_->rows[0].id = lower;  // the menu matches it as it was given
  auto dispatcher = devices();
  const Result written = execute(*dispatcher, command("setMonitorControl", write(lower, "brightness", 0.5, 0.6)));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->at("displayUUID"), lower);
  ASSERT_EQ(menu_->writes.size(), 1u);
  EXPECT_EQ(menu_->writes[0].uuid, lower);
}

TEST_F(MonitorActionTest, MalformedWritesAreRefusedBeforeAnyPermit) {
  const struct {
    const char* name;
    RemoteJSON::Object arguments;
  } rows[] = {
      {"desired above 1", write(kStudio, "brightness", 0.5, 1.5)},
      {"desired below 0", write(kStudio, "brightness", 0.5, -0.1)},
      {"desired a boolean", write(kStudio, "brightness", 0.5, true)},
      {"expected a text", write(kStudio, "brightness", "0.5", 0.5)},
      {"field contrast", write(kStudio, "contrast", 0.5, 0.5)},
      {"field in capitals", write(kStudio, "Volume", 0.5, 0.5)},
      {"uuid not a UUID", write("studio", "brightness", 0.5, 0.5)},
      {"uuid a number", write(7, "brightness", 0.5, 0.5)},
  };
  auto dispatcher = devices();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    exits_.clear();
    const Result written = execute(*dispatcher, command("setMonitorControl", row.arguments));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), RemoteFailure::protocolError);
    EXPECT_EQ(std::count(exits_.begin(), exits_.end(), "lease"), 0) << "no permit was issued";
  }
  EXPECT_TRUE(menu_->writes.empty());

  *allowed_ = false;
  const Result gated = execute(*dispatcher, command("setMonitorControl", write(kStudio, "brightness", 0.5, 0.6)));
  ASSERT_FALSE(gated);
  EXPECT_EQ(gated.error(), RemoteFailure::protocolError);
  EXPECT_TRUE(menu_->writes.empty());
}

TEST_F(MonitorActionTest, APermitWhoseLeaseWentBeforeTheWriteFailsItsCheckAndNoLevelChanges) {
  menu_->beforeAdmission = [this] {
    for (const std::string& name : leaseFiles()) {
      std::filesystem::remove(directory_ / RemoteNativePermit::leasesFolder / name);
    }
  };
  auto dispatcher = devices();
  const Result written = execute(*dispatcher, command("setMonitorControl", write(kStudio, "brightness", 0.5, 0.9)));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), RemoteFailure::expired) << "the permit check's own failure";
  EXPECT_EQ(menu_->admissions, std::vector<std::string>{"expired"});
  EXPECT_TRUE(menu_->changed.empty());
  EXPECT_EQ(menu_->rows[0].brightness, 0.5);
}

TEST_F(MonitorActionTest, TheMenusRefusalOfAWritePassesOn) {
  menu_->failure = RemoteError(RemoteFailure::busy);
  auto dispatcher = devices();
  const Result written = execute(*dispatcher, command("setMonitorControl", write(kStudio, "volume", 0.25, 0.5)));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), RemoteFailure::busy);
  EXPECT_TRUE(leaseFiles().empty());
}

}  // namespace
}  // namespace tw::testing
