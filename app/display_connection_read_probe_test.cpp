#include "app/display_connection_read_probe.hpp"

#include <gtest/gtest.h>

#include "connection_menu/display_connection_accessibility.hpp"
#include "connection_menu/testing_settings_mac.hpp"

namespace tw {
namespace {

class DisplayConnectionReadProbeTest : public testing::SettingsMacTest {
 protected:
  int probe(bool prepareSettings) {
    DisplayConnectionAccessibility::Dependencies dependencies;
    dependencies.pane = system();
    dependencies.trusted = [] { return true; };
    dependencies.awdlEnabled = [] { return std::optional<bool>(true); };
    const DisplayConnectionAccessibility driver(prepareSettings, std::move(dependencies));
    std::optional<int> status;
    auto task = runProbe(driver, prepareSettings, &status);
    EXPECT_TRUE(testing::spinUntil([&] { return status.has_value(); }, 30'000));
    return status.value_or(-1);
  }
  QCoro::Task<void> runProbe(const DisplayConnectionAccessibility& driver, bool prepareSettings,
                             std::optional<int>* status) {
    *status = co_await DisplayConnectionReadProbe::readInProcess(
        driver, prepareSettings,
        {[this](std::string_view text) { out_ += text; }, [this](std::string_view text) { err_ += text; }});
  }

  std::string out_;
  std::string err_;
};

TEST_F(DisplayConnectionReadProbeTest, WithoutPreparationAMissingPaneIsReportedWithTheSettingsState) {
  EXPECT_EQ(probe(false), 1);
  ASSERT_FALSE(out_.empty());
  EXPECT_NE(out_.back(), '\n');
  const auto object = json::Json::parse(out_);
  const std::string unavailable = "시스템 디스플레이 연결 메뉴를 읽을 수 없습니다.";
  EXPECT_EQ(object["error"], unavailable);
  EXPECT_EQ(object["readOnly"], true);
  EXPECT_EQ(object["settingsPreparationRequested"], false);
  EXPECT_EQ(object["settingsBefore"], (json::Json{{"running", false}}));
  EXPECT_EQ(object["settingsAfter"], (json::Json{{"running", false}}));
  EXPECT_FALSE(object.contains("entries"));
  EXPECT_EQ(err_, unavailable + "\n");
  EXPECT_TRUE(records("launches.jsonl").empty());
}

TEST_F(DisplayConnectionReadProbeTest, WithPreparationTheEntriesArePrintedAndNothingIsPressed) {
  EXPECT_EQ(probe(true), 0) << err_;
  EXPECT_TRUE(err_.empty());
  const auto object = json::Json::parse(out_);
  ASSERT_EQ(object["entries"].size(), 3u);
  EXPECT_EQ(object["entries"][0], (json::Json{{"checked", false},
                                              {"enabled", true},
                                              {"section", "Mirror or extend to"},
                                              {"title", "Desk Display"}}));
  EXPECT_EQ(object["entries"][1]["title"], "Studio Mac");
  EXPECT_EQ(object["settingsAfter"]["running"], true);
  EXPECT_TRUE(logged("perform", "connection-menu", "AXCancel"));
  for (const auto& record : records("ax-log.jsonl")) {
    EXPECT_FALSE(record["op"] == "perform" && record["name"] == "AXPress" && record["element"] != "plus");
  }
}

TEST(DisplayConnectionReadProbeText, KeysAreSortedAndNoLineFeedFollows) {
  const std::string text = DisplayConnectionReadProbe::objectText({{"b", 1}, {"a", {{"d", nullptr}, {"c", "x"}}}});
  EXPECT_NE(text.back(), '\n');
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  EXPECT_LT(text.find("\"c\""), text.find("\"d\""));
}

}  // namespace
}  // namespace tw
