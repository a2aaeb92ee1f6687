#include "platform/sim/services/sim_languages.hpp"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/sim/cli/testing_sim_mac.hpp"
#include "platform/sim/state/display_factory.hpp"

namespace tw::platform::sim {
namespace {

class SimLanguagesTest : public testing::SimMacTest {};

// A new Mac prefers Korean; `language set` puts the user's order in place,
// and only language identifiers are taken.
TEST_F(SimLanguagesTest, ANewMacPrefersKoreanUntilTheUserSetsAnOrder) {
  SimLanguages languages{SimHome(home())};
  EXPECT_EQ(languages.current(), std::vector<std::string>{"ko-KR"});

  ASSERT_EQ(command({"language", "set", "en-US", "ko"}).exit, 0);
  EXPECT_EQ(languages.current(), (std::vector<std::string>{"en-US", "ko"}));
  const auto shown = command({"language", "show", "--json"});
  ASSERT_EQ(shown.exit, 0);
  EXPECT_NE(shown.out.find("en-US"), std::string::npos) << shown.out;

  for (const auto& words : std::vector<std::vector<std::string>>{
           {"language"}, {"language", "set"}, {"language", "set", "../ko"}, {"language", "set", "ko", "en-"},
           {"language", "set", "1ko"}, {"language", "set", "ko KR"}}) {
    EXPECT_EQ(command(words).exit, 2) << words.back();
  }
  EXPECT_EQ(languages.current(), (std::vector<std::string>{"en-US", "ko"})) << "a refused order changes nothing";
}

// The system names its own built-in panel in the first preferred language it
// has the name in; a monitor's own name stays as it is.
TEST(SimLanguages, TheBuiltInPanelIsNamedInTheUsersLanguage) {
  using Languages = std::vector<std::string>;
  const struct {
    std::string name;
    Languages languages;
    std::string shown;
  } cases[] = {
      {"Built-in Retina Display", {"ko-KR"}, "내장 Retina 디스플레이"},
      {"Built-in Retina Display", {"fr", "ko_KR", "en"}, "내장 Retina 디스플레이"},
      {"Built-in Retina Display", {"en-US", "ko"}, "Built-in Retina Display"},
      {"Built-in Retina Display", {}, "Built-in Retina Display"},
      {"Office 27", {"ko-KR"}, "Office 27"},
  };
  for (const auto& c : cases) EXPECT_EQ(displayNameIn(c.name, c.languages), c.shown) << c.name;
}

TEST(SimLanguages, OffAMacThereIsNoSettingAndABrokenListReadsAsANewMacs) {
  QTemporaryDir empty;
  EXPECT_EQ(SimLanguages(SimHome(empty.path().toStdString())).current(), std::nullopt);
  EXPECT_EQ(SimLanguages(std::nullopt).current(), std::nullopt);
  for (const char* document : {R"({"preferred": []})", R"({"preferred": ["ko", 3]})", R"({"preferred": "en"})",
                               R"({"preferred": ["en/../x"]})", "[]"}) {
    EXPECT_EQ(preferredLanguagesOf(json::Json::parse(document)), std::vector<std::string>{"ko-KR"}) << document;
  }
}

}  // namespace
}  // namespace tw::platform::sim
