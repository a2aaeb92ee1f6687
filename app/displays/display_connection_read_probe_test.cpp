#include "app/displays/display_connection_read_probe.hpp"

#include <gtest/gtest.h>

#include "connection_menu/display_connection_accessibility.hpp"
#include "connection_menu/testing_settings_mac.hpp"
#include "links/controller_transport.hpp"
#include "links/testing_helper_session.hpp"
#include "platform/runtime/tasks/testing_application.hpp"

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
    DisplayConnectionReadProbe::Output output{[this](std::string_view text) { out_ += text; },
                                              [this](std::string_view text) { err_ += text; }};
    *status = co_await DisplayConnectionReadProbe::readInProcess(driver, prepareSettings, std::move(output));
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

// The settings build asks its background agent; the agent's answer decides
// the exit status, and a missing permission stays apart from other failures.
TEST(DisplayConnectionReadProbeAgent, TheAgentsAnswerDecidesTheStatusAndTheOutput) {
  using Answer = Expected<std::string, ControllerTransportError>;
  const std::string permission(description(DisplayConnectionError::permission));
  const std::string unavailable(description(DisplayConnectionError::unavailable));
  struct Case {
    const char* name;
    std::optional<Answer> answer;  // nullopt: no controller client installed
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"permission required", Answer(Unexpected{ControllerTransportError(DisplayConnectionError::permission)}), 77,
       permission + "\n"},
      {"other failure", Answer(Unexpected{ControllerTransportError(QuorvaneError{"agent went away"})}), 1,
       "agent went away\n"},
      {"not a list", Answer(std::string(R"({"title":"Desk"})")), 1, unavailable + "\n"},
      {"not JSON", Answer(std::string("[")), 1, unavailable + "\n"},
      {"no client", std::nullopt, 1, unavailable + "\n"},
      {"entries", Answer(std::string(R"([{"section":"Mirror or extend to","title":"Desk","enabled":true},)"
                                     R"({"section":"Use as","title":"Studio","checked":true,"enabled":false}])")),
       0, ""},
  };
  const auto app = testing::applicationForTest();
  const auto saved = ControllerTransport::connectionsRead;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<bool> asked;
    ControllerTransport::connectionsRead = nullptr;
    if (row.answer) {
      ControllerTransport::connectionsRead = [&asked, answer = *row.answer](bool prepare) -> ControllerTransport::Result<std::string> {
        asked.push_back(prepare);
        co_return answer;
      };
    }
    std::string out;
    std::string err;
    const auto status = testing::await(DisplayConnectionReadProbe::readThroughAgent(
        true, "com.example.background",
        {[&](std::string_view text) { out += text; }, [&](std::string_view text) { err += text; }}));
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(err, row.err);
    EXPECT_EQ(asked, row.answer ? std::vector<bool>{true} : std::vector<bool>{});
    if (row.status != 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    const auto object = json::Json::parse(out);
    EXPECT_EQ(object.size(), 4u) << "only entries, owner, readOnly and settingsPreparationRequested";
    EXPECT_EQ(object["owner"], "com.example.background");
    EXPECT_EQ(object["readOnly"], true);
    EXPECT_EQ(object["settingsPreparationRequested"], true);
    ASSERT_EQ(object["entries"].size(), 2u);
    EXPECT_EQ(object["entries"][0], (json::Json{{"checked", nullptr},
                                                {"enabled", true},
                                                {"section", "Mirror or extend to"},
                                                {"title", "Desk"}}));
    EXPECT_EQ(object["entries"][1]["checked"], true);
  }
  ControllerTransport::connectionsRead = saved;
}

TEST(DisplayConnectionReadProbeText, KeysAreSortedAndNoLineFeedFollows) {
  const std::string text = DisplayConnectionReadProbe::objectText({{"b", 1}, {"a", {{"d", nullptr}, {"c", "x"}}}});
  EXPECT_NE(text.back(), '\n');
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
  EXPECT_LT(text.find("\"c\""), text.find("\"d\""));
}

}  // namespace
}  // namespace tw
